// The packet reader and the set builder fed one arbitrary .par2 file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "par2/packet_reader.h"
#include "par2/par2_names.h"
#include "par2/set_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::MemoryByteSource source(std::span(data, size));
  qel::Par2SetBuilder builder;
  qel::Par2ScanStats stats;
  qel::Par2ScanOptions options;
  options.max_body = 1 << 20;
  qel::scan_par2_packets(
      source, options, [&builder](const qel::Par2Packet& p) { builder.add(p); }, stats);
  if (stats.skipped_bytes > size) __builtin_trap();
  qel::Par2Set set;
  qel::BoundedText status(4096);
  builder.finish(set, "PAR2 fuzz.par2", status);
  std::uint64_t slices = 0;
  for (const auto& f : set.files) {
    if (!f.safe_name.empty() && (qel::par2OutputName(f.safe_name) != f.safe_name)) __builtin_trap();
    if (!f.slices.empty() && f.slices.size() != f.slice_count) __builtin_trap();
    slices += f.slice_count;
  }
  (void)slices;
  return 0;
}
