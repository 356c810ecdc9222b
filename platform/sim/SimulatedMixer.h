// The simulated mixer service: the backend "simulated" (SimulatedBackend),
// which serves the eight mixer operations of MixerApi.h from a device file,
// and the few entry points that tests and diagnostics use to steer it.
//
// The first operation of the process loads the device file the environment
// chooses: GAINWRIGHT_DEVICES, or else the per-user file (DeviceFileStore.h),
// made from the demo devices when it does not exist yet. A file that cannot
// be used fails the backend's start with the problem "<path>: <problem>", and
// the program block ends the run with status 2 after that one line on
// standard error.
// GAINWRIGHT_TRACE names a file that gets one line per call, and
// GAINWRIGHT_FAIL_CALL=n makes the n-th call of the process fail.
#pragma once

#include "DeviceFile.h"

#include <string>

namespace sim {

// Serves the device file at Path from now on: handles, open counters, the
// call count and the fault hook start afresh, and GAINWRIGHT_TRACE is read
// again. A file that cannot be used throws DeviceFileError with the message
// "<path>: <problem>", and the service stays as it was.
void ServeDeviceFile(const std::string& Path);

// Forgets the served file and every handle; the next operation loads the
// device file chosen by the environment again.
void ResetService();

// Makes the N-th service call counted from now (1 is the next one) fail:
// mixerGetNumDevs returns 0, every other operation returns MMSYSERR_ERROR
// and does nothing. 0 turns the hook off.
void FailCall(unsigned long N);

// The service calls made since the device file was loaded.
unsigned long CallCount();

// The device file GAINWRIGHT_DEVICES names; null when it names none.
const char* DeviceFileVariable();

// The text of the bundled demo device file.
const char* DemoDeviceFileText();

} // namespace sim
