// The instrument patch as read from its data file: modules, their order, wires, engine rows and fixed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvinst {

// A pin of a module by its manifest name, or a signal of the host's sources (node "host").
struct PinRef {
    std::string node;
    std::string pin;
    bool isHost() const { return node == "host"; }
};

struct PatchModule {
    std::string name;
    bool perVoice = false;
    std::string moduleId;
};

// One step of the running order: a module, or a stage of the host's sources.
struct PatchStep {
    bool host = false;
    std::string name;
};

struct PatchWire {
    PinRef from;
    PinRef to;
    int line = 0;
};

struct PatchEngine {
    int number = 0;  // catalogue number
    PinRef to;
    std::string transform;  // empty: the row's value as it is
    int line = 0;
};

struct PatchSet {
    PinRef to;
    float value = 0.0f;
    int line = 0;
};

struct PatchDefault {
    PinRef pin;
    int line = 0;
};

struct Patch {
    std::vector<PatchModule> modules;
    std::vector<PatchStep> steps;
    std::vector<PatchWire> wires;
    std::vector<PatchEngine> engines;
    std::vector<PatchSet> sets;
    std::vector<PatchDefault> defaults;

    // Answers nothing, with "line N: ..." in error, for text that is not a patch.
    static std::optional<Patch> parse(std::string_view text, std::string* error);
    static std::optional<Patch> load(const std::string& path, std::string* error);
    const PatchModule* module(std::string_view name) const;
};

}  // namespace kvinst
