// Rendering cost of one ticket: ESC/POS bytes and plain text, for the reference
// ticket and for a full one. side_by_side.sh compares these with the npm encoder.
#include <benchmark/benchmark.h>

#include "support/sample_tickets.h"

namespace {

using zav::EscPosGenerator;

void BM_TicketRaw_Reference(benchmark::State& state) {
  const auto args = zav::testing::reference_raw();
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_raw(args));
}
BENCHMARK(BM_TicketRaw_Reference);

void BM_TicketText_Reference(benchmark::State& state) {
  const auto args = zav::testing::text_args(zav::testing::reference_raw());
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_text(args));
}
BENCHMARK(BM_TicketText_Reference);

void BM_TicketRaw_Full(benchmark::State& state) {
  const auto args = zav::testing::full_raw();
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_raw(args));
}
BENCHMARK(BM_TicketRaw_Full);

void BM_TicketText_Full(benchmark::State& state) {
  const auto args = zav::testing::text_args(zav::testing::full_raw());
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_text(args));
}
BENCHMARK(BM_TicketText_Full);

}  // namespace
