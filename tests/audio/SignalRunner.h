// Runs a hosted module with every audio input fed from a signal of the sample index, collecting its outputs.
#pragma once

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#include "ModuleFixture.h"

namespace kv25test {

using Signal = std::function<float(int64_t)>;

inline Signal constant(float v) {
    return [v](int64_t) { return v; };
}

// A sample an input must treat as another one: a non-finite or out-of-range value and its stand-in.
struct StandInCase {
    int pin;
    float bad;
    float standsFor;
};

inline void PrintTo(const StandInCase& c, std::ostream* os) { *os << "pin " << c.pin << " = " << c.bad; }

// Over [from, to) the pin carries the bad value in one set of inputs and its stand-in in the other.
inline void substitute(std::vector<Signal>& bad, std::vector<Signal>& good, const StandInCase& c, int64_t from, int64_t to) {
    const Signal held = bad[static_cast<size_t>(c.pin)];
    bad[static_cast<size_t>(c.pin)] = [=](int64_t n) { return n >= from && n < to ? c.bad : held(n); };
    good[static_cast<size_t>(c.pin)] = [=](int64_t n) { return n >= from && n < to ? c.standsFor : held(n); };
}

class SignalRunner {
public:
    SignalRunner(std::string_view id, float rate, int block) : m_(createModule(id, rate, block)), block_(block) {
        int last = -1;
        for (const kvhost::PinDecl& pin : m_->declaration().audioPins) {
            last = std::max(last, pin.id);
            if (pin.audioRate) (pin.out ? outputs_ : inputs_).push_back(pin.id);
        }
        in.assign(static_cast<size_t>(last + 1), constant(0.0f));
    }

    // Signals by input pin id, read by this module's own sample count.
    std::vector<Signal> in;

    // Whole host blocks of up to the block size; answers the output samples by pin id (empty for other pins).
    std::vector<std::vector<float>> run(int64_t frames) {
        std::vector<std::vector<float>> out(in.size());
        while (frames > 0) {
            const int n = static_cast<int>(std::min<int64_t>(frames, block_));
            for (int p : inputs_)
                for (int i = 0; i < n; ++i) m_->input(p)[i] = in[static_cast<size_t>(p)](t_ + i);
            m_->process(n);
            for (int p : outputs_) out[static_cast<size_t>(p)].insert(out[static_cast<size_t>(p)].end(), m_->output(p), m_->output(p) + n);
            t_ += n;
            frames -= n;
        }
        return out;
    }

    kvhost::AudioModule& host() { return *m_; }
    int64_t time() const { return t_; }

private:
    std::unique_ptr<kvhost::AudioModule> m_;
    int block_;
    int64_t t_ = 0;
    std::vector<int> inputs_, outputs_;
};

}  // namespace kv25test
