// Rendering cost of one ticket: ESC/POS bytes and plain text, for the reference
// ticket and for a full one. side_by_side.sh compares these with the npm encoder.
#include <benchmark/benchmark.h>

#include "ticket_tickets.h"

namespace {

using zav::EscPosGenerator;

void BM_TicketRaw_Reference(benchmark::State& state) {
  const auto args = zav::bench::reference_raw();
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_raw(args));
}
BENCHMARK(BM_TicketRaw_Reference);

void BM_TicketText_Reference(benchmark::State& state) {
  const auto args = zav::bench::text_args(zav::bench::reference_raw());
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_text(args));
}
BENCHMARK(BM_TicketText_Reference);

void BM_TicketRaw_Full(benchmark::State& state) {
  const auto args = zav::bench::full_raw();
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_raw(args));
}
BENCHMARK(BM_TicketRaw_Full);

void BM_TicketText_Full(benchmark::State& state) {
  const auto args = zav::bench::text_args(zav::bench::full_raw());
  for (auto _ : state) benchmark::DoNotOptimize(EscPosGenerator::generate_ticket_text(args));
}
BENCHMARK(BM_TicketText_Full);

}  // namespace
