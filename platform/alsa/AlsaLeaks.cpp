// Built into the sanitized program only (CMakeLists.txt): the leaks that
// LeakSanitizer is to leave out because they are alsa-lib's. alsa-lib's
// loading of a card's controls (snd_hctl_load) returns the error of a read
// the card fails without freeing the list of control IDs it allocated for
// the load, 128 bytes a card; the backend loads a busy card again
// (AlsaSource.cpp), and each failed try leaves one list behind.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:snd_ctl_elem_list_alloc_space\n";
}

// Standard error is the program's: the list of the leaks left out is not
// printed.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
