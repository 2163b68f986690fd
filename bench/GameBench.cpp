// The game's per-tick work: one 16 ms advance of a running game, and a hard drop with its lock, clears and spawn.
#include <benchmark/benchmark.h>

#include "game/BlockGame.h"

namespace {

kv25::BlockGame runningGame(uint32_t seed) {
    kv25::BlockGame g;
    g.newGame(seed);
    g.paused = false;
    return g;
}

void BM_AdvanceTick(benchmark::State& state) {
    kv25::BlockGame g = runningGame(37);
    uint32_t games = 0;
    for (auto _ : state) {
        g.advance(0.016);  // the game window's tick
        if (g.gameOver) g = runningGame(++games);
        benchmark::DoNotOptimize(g.row);
    }
}
BENCHMARK(BM_AdvanceTick);

void BM_HardDrop(benchmark::State& state) {
    kv25::BlockGame g = runningGame(37);
    uint32_t games = 0;
    int32_t turn = 0;
    for (auto _ : state) {
        // Spread the pieces so that rows fill and clear now and then.
        g.rotate(turn & 1 ? 1 : -1);
        g.shift(turn % 3 - 1);
        g.shift(turn % 5 - 2);
        g.hardDrop();
        ++turn;
        if (g.gameOver) g = runningGame(++games);
        benchmark::DoNotOptimize(g.score);
    }
}
BENCHMARK(BM_HardDrop);

}  // namespace
