// What the probe module library records, shared with the tests that read it.
#pragma once

enum ProbeKind { kProbeUpdate = 1, kProbeRender = 2, kProbeMidi = 3 };

// update: (position, A updated, B updated); render: (position, count); midi: (position, pin, first byte).
struct ProbeCall {
    int kind;
    int position;
    int x;
    int y;
};

inline constexpr int kProbeLogCapacity = 4096;

using ProbeLogFn = int (*)(const ProbeCall** calls);
using ProbeClearFn = void (*)();
