#pragma once
// The commands of tidewell-backend that work on a database and end: each is given the arguments after its name
// and gives the exit status.

namespace tw::backend {

// `tidewell-backend message --database D --kind notice|group --title T --body B [--link URL] [--user ID]`
int message_command(int argc, char** argv);

// `tidewell-backend analytics --database D --since DAY`: counts per event name of the events received from DAY
// (China time) on.
int analytics_command(int argc, char** argv);

}  // namespace tw::backend
