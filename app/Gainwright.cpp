// The program's entry point: the program block (Program.h) for the
// arguments it was started with.

#include "Program.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv);
}
