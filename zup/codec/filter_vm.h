#pragma once
// The filter machine: a 32-bit register machine with 256 KB of memory that runs the filter
// programs carried in packed streams. Programs come from the archive, that is from anyone:
// every address is masked into the machine's memory, every run is bounded by a command budget,
// and the standard filters run natively instead of being interpreted.

#include <cstdint>
#include <memory>
#include <vector>

#include "zup/codec/lz_decoder.h"
#include "zup/codec/standard_filters.h"

namespace zup {

enum class FilterOpcode : uint8_t {
  Mov, Cmp, Add, Sub, Jz, Jnz, Inc, Dec, Jmp, Xor, And, Or, Test, Js, Jns, Jb, Jbe, Ja, Jae,
  Push, Pop, Call, Ret, Not, Shl, Shr, Sar, Neg, Pusha, Popa, Pushf, Popf, Movzx, Movsx, Xchg,
  Mul, Div, Adc, Sbb, Print,
  Standard = 54,  // runs a standard filter natively
};

enum class OperandKind : uint8_t { None, Register, Immediate, Memory };

struct FilterOperand {
  OperandKind kind = OperandKind::None;
  uint8_t reg = 0;       // Register, and Memory with has_reg
  bool has_reg = false;  // Memory: [reg + value] or [value]
  uint32_t value = 0;    // Immediate value, or the Memory base
};

struct FilterCommand {
  FilterOpcode op = FilterOpcode::Ret;
  bool byte_mode = false;
  FilterOperand a, b;
};

// A compiled program: its commands, always ending with a return. A run that fails replaces the
// first command by a return, so the filter does nothing from then on.
struct CompiledFilter {
  std::vector<FilterCommand> commands;
  StandardFilter standard = StandardFilter::None;
};

class FilterMachine : public FilterRunner {
 public:
  static constexpr uint32_t kMemorySize = kFilterMemorySize;
  static constexpr uint32_t kMemoryMask = kMemorySize - 1;
  static constexpr uint32_t kGlobalBase = kFilterGlobalBase;
  static constexpr uint32_t kGlobalSize = 0x2000;
  static constexpr uint32_t kMaxCode = 0x8000;         // program bytes parsed
  static constexpr uint32_t kBudget = 25'000'000;      // commands per run

  // `budget` is lowered only by tests and fuzzers that need many runs per second.
  explicit FilterMachine(uint32_t budget = kBudget);
  ~FilterMachine() override;

  // Compiles `program.code` into `program.compiled` and fills `program.static_data`.
  static void compile(FilterProgram& program);
  static void compile(const uint8_t* code, uint32_t length, CompiledFilter& out, std::vector<uint8_t>& static_data);

  // Copies min(size, kMemorySize − position) bytes to `position`; nothing if position is
  // outside memory. False when the memory cannot be allocated.
  [[nodiscard]] bool load_memory(uint32_t position, const uint8_t* data, uint32_t size);

  // Runs `program` on the block already placed at offset 0, with the initial registers and the
  // global and static data given. False when the program used up its budget (the program is
  // then disabled) or the memory cannot be allocated. `out_pos` and `out_length` describe the
  // output inside memory(); both are 0 when the program's output area lies outside memory.
  [[nodiscard]] bool execute(CompiledFilter& program, const uint32_t (&init_r)[7], const std::vector<uint8_t>& global,
                             const std::vector<uint8_t>& static_data, uint32_t& out_pos, uint32_t& out_length);

  // FilterRunner: memory is allocated on first use; memory() is null when that fails.
  uint8_t* memory() override;
  uint32_t memory_size() const override { return kMemorySize; }
  [[nodiscard]] bool run(PendingFilter& filter, uint32_t length, const uint8_t*& output,
                         uint32_t& output_size) override;
  void prepare(FilterProgram& program) override { compile(program); }

  // Registers and flags after the last run, for tests.
  const uint32_t* registers() const { return r_; }
  uint32_t flags() const { return flags_; }

 private:
  [[nodiscard]] bool interpret(const CompiledFilter& program);

  std::unique_ptr<uint8_t[]> memory_;
  uint32_t r_[8] = {};
  uint32_t flags_ = 0;
  uint32_t budget_;
};

}  // namespace zup
