#pragma once

#include "vid_relay_api.h"

#include <QStringList>
#include <QTextStream>

#include <optional>

// kalvor --probe HOST PORT USER PASSWORD CHANNEL [--seconds N]: can this
// machine reach a recorder, and what does its live stream look like? No
// window; the figures go to standard output.
struct ProbeOptions {
    RecorderLogin login;
    int channel = 0; // zero-based, as the recorder numbers them
    int seconds = 5;
};

struct ProbeArguments {
    bool requested = false; // "--probe" was given
    std::optional<ProbeOptions> options;
    QString error; // why the arguments cannot be used
};

ProbeArguments parseProbeArguments(const QStringList& arguments);

// Logs in, opens the channel's main stream, waits for the first picture and
// counts pictures and bytes for the given seconds. Returns the exit code:
// 0 when figures were printed, 1 when the bridge did not start, 2 when the
// stream did not open, 3 when no picture came.
int runProbe(VidRelayApi& bridge, const ProbeOptions& options, QTextStream& out);
