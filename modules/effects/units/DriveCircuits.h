// Calibrated drive circuits, their make-up gains and the sine or triangle wave folder: shared by the fuzz slot
// type and the effect-set and shaper types.
#pragma once

#include <cstdint>

namespace kv25 {

inline constexpr int kDriveCircuits = 7;
inline constexpr int kDriveRows = 9;         // drive 0, 6, ..., 48 dB
inline constexpr int kDriveCurvePoints = 2049;  // input 4 u |u|, u = (k - 1024) / 1024: dense near 0

// The table of circuits 5, 6 and 7: circuit-major, then drive row, then point. Built once per process under
// thread-safe one-time initialisation; read-only afterwards.
const float* driveCurveTable() noexcept;

// 1 with enabled clear; otherwise the circuit's make-up (1..7) at the drive (0..48 dB, non-finite 0), linear in
// dB between the 6 dB columns of its table, as a linear gain.
float circuitMakeupGain(float driveDb, int circuit, bool enabled) noexcept;

// A circuit at a drive, with what depends on the drive worked out once.
struct DriveCircuit {
    int32_t circuit = 1;    // 1..7
    double inputGain = 1.0;  // 10^(drive / 20), circuits 1..4
    int32_t row = 0;        // circuits 5..7: the table row below the drive and the fraction towards the next
    float fraction = 0.0f;
};
DriveCircuit makeDriveCircuit(float driveDb, int circuit) noexcept;
float driveCircuitStep(const DriveCircuit& c, float x) noexcept;

// The circuit's output for x (non-finite 0; x clamped to +-1e6, the circuit to 1..7, the drive to 0..48 dB).
inline float circuitDrive(float x, float driveDb, int circuit) noexcept {
    return driveCircuitStep(makeDriveCircuit(driveDb, circuit), x);
}

// The folder at a drive: sin(inner x) (asin of it for the triangle) times outer.
struct SineFold {
    double inner = 0.1;  // 0.1 f^1.25, f = 10^(drive / 20) with the drive clamped to 0..36 dB
    double outer = 10.0;  // 10 f^-0.25
};
SineFold makeSineFold(float driveDb) noexcept;
float sineFoldStep(const SineFold& fold, float x, bool triangle) noexcept;

inline float sineFoldDrive(float x, float driveDb, bool triangle) noexcept {
    return sineFoldStep(makeSineFold(driveDb), x, triangle);
}

}  // namespace kv25
