// The result codes (HRESULTs) that Core Audio calls answer, as the run says
// them on standard error: the code in hexadecimal, and its name where it is
// one of those a mixer run meets.
#pragma once

#include <cstdint>
#include <string>

namespace endpoint {

// An HRESULT as its 32 bits; 0 (S_OK) and every other code without the top
// bit are successes.
using THresult = std::uint32_t;

constexpr THresult ServiceNotRunning = 0x88890010; // AUDCLNT_E_SERVICE_NOT_RUNNING
constexpr THresult DeviceInvalidated = 0x88890004; // AUDCLNT_E_DEVICE_INVALIDATED
constexpr THresult AccessDenied = 0x80070005;      // E_ACCESSDENIED
constexpr THresult NotImplemented = 0x80004001;    // E_NOTIMPL

inline constexpr bool Succeeded(THresult Code) {
    return (Code & 0x80000000u) == 0;
}

struct THresultName {
    THresult Code;
    const char* Name;
};

// The names, with the values Microsoft documents for them (the Windows
// build checks each against its own headers).
inline constexpr THresultName HresultNames[] = {
    {0x88890001, "AUDCLNT_E_NOT_INITIALIZED"},
    {DeviceInvalidated, "AUDCLNT_E_DEVICE_INVALIDATED"},
    {ServiceNotRunning, "AUDCLNT_E_SERVICE_NOT_RUNNING"},
    {0x88890026, "AUDCLNT_E_RESOURCES_INVALIDATED"},
    {AccessDenied, "E_ACCESSDENIED"},
    {NotImplemented, "E_NOTIMPL"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070490, "E_NOTFOUND"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x80010108, "RPC_E_DISCONNECTED"},
    {0x800706BA, "HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)"},
};

// "0x88890010 AUDCLNT_E_SERVICE_NOT_RUNNING"; the hexadecimal code alone
// ("0x80070015") for a code without a name here.
std::string DescribeHresult(THresult Code);

} // namespace endpoint
