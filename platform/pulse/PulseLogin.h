// Whether the user's login has a sound server of the PulseAudio protocol,
// answering or not. Only a login without one leaves the pulse backend to
// the fallback: the cards' own mixers number their devices otherwise, and a
// SET by number would land on another device while a server restarts.
#pragma once

#include <chrono>
#include <string>

namespace pulse {

// A server counts when the client library would look for one there, or one
// was there a moment ago:
// - PULSE_SERVER names one;
// - a client.conf the client library reads sets default-server (the file
//   PULSE_CLIENTCONFIG names, else the user's $XDG_CONFIG_HOME/pulse/
//   client.conf (~/.config/pulse/client.conf) where it exists, else
//   /etc/pulse/client.conf; and the *.conf files of the client.conf.d folder
//   beside it, in the order of their names, the last setting counting);
// - the user's runtime folder (PULSE_RUNTIME_PATH, else
//   $XDG_RUNTIME_DIR/pulse) holds the server's socket "native" or its
//   process ID file "pid" (pipewire-pulse leaves that file when it stops);
// - the system-wide server's socket /run/pulse/native or /var/run/pulse/native
//   is there;
// - the user's runtime folder had files removed or made within Recent before
//   Now: a server that stopped cleanly (PulseAudio removes its socket and its
//   process ID file) and is starting again. A folder that never held a file
//   since it was made does not count: every client of the library makes it
//   when it looks for a server, one that found none among them. Where the file
//   system does not keep the time a folder was made, the change alone counts.
// SystemRoot is put before the system-wide paths (/etc, /run, /var/run).
bool LoginHasServer(std::chrono::system_clock::time_point Now, std::chrono::seconds Recent,
                    const std::string& SystemRoot = "");

} // namespace pulse
