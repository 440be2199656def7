// Compiles and runs arbitrary filter programs on the filter machine.
//
// Input layout: byte 0 = flags (bit 0: run the program a second time, after a failure that is
// the disabled program), bytes 1-2 = program length (little-endian), bytes 3-30 = R0..R6, then
// the program, then the block placed at memory offset 0 (its length is R4 and the global
// length field). The budget is lowered so that endless programs end quickly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zup/codec/filter_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 31) return 0;
  const uint8_t flags = data[0];
  const size_t code_length = std::min<size_t>(data[1] | (size_t{data[2]} << 8), size - 31);
  uint32_t r[7];
  for (int i = 0; i < 7; ++i) {
    const uint8_t* p = data + 3 + 4 * i;
    r[i] = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  const uint8_t* code = data + 31;
  const uint8_t* block = code + code_length;
  const auto block_length = static_cast<uint32_t>(size - 31 - code_length);

  static zup::FilterMachine* vm = new zup::FilterMachine(200000);
  zup::CompiledFilter program;
  std::vector<uint8_t> static_data;
  zup::FilterMachine::compile(code, static_cast<uint32_t>(code_length), program, static_data);
  if (program.commands.empty() || program.commands.back().op != zup::FilterOpcode::Ret) __builtin_trap();

  std::vector<uint8_t> global(64, 0);
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 4; ++k) global[4 * i + k] = static_cast<uint8_t>(r[i] >> (8 * k));
  for (int k = 0; k < 4; ++k) global[0x1C + k] = static_cast<uint8_t>(r[4] >> (8 * k));
  for (int run = 0; run < ((flags & 1) ? 2 : 1); ++run) {
    if (!vm->load_memory(0, block, block_length)) return 0;
    uint32_t pos = 0, length = 0;
    (void)vm->execute(program, r, global, static_data, pos, length);
    if (uint64_t{pos} + length > zup::FilterMachine::kMemorySize) __builtin_trap();
  }
  return 0;
}
