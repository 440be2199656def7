/*
 * Compiles the bit-packed filter programs into command lists and runs them on a register machine
 * with its own block of memory. compile() turns the code bytes into commands, or into a single
 * native command when it recognises a standard filter, and ends the list with a return. A run
 * needs that compiled list and the block already placed in memory; execute() then sets the
 * registers, copies the global and static data in, interprets the commands and reads the output
 * range from two dwords in memory. Memory is allocated once and keeps its contents between runs,
 * while the registers and flags start afresh each time.
 */
#include "zup/codec/filter_vm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zup/codec/bit_io.h"
#include "zup/codec/filter_vm_internal.h"

namespace zup {

namespace {

// These masks share one flags word. kSign is bit 31, so the sign of a result can be masked
// straight into the flags without shifting.
constexpr uint32_t kCarry = 1;
constexpr uint32_t kZero = 2;
constexpr uint32_t kSign = 0x80000000u;

// Per opcode: bits 0-1 operand count, 4 byte mode allowed, 8 jump, 0x10 call or return,
// 0x20 reads flags, 0x40 changes flags.
constexpr uint8_t kOpFlags[40] = {6,    0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 9,    0x46,
                                  0x46, 0x46, 0x46, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 1,
                                  1,    0x11, 0x10, 5,    0x46, 0x46, 0x46, 0x45, 0,    0,
                                  0x20, 0x40, 2,    2,    6,    6,    6,    0x66, 0x66, 0};
constexpr uint8_t kByteModeAllowed = 4;
// Marks the opcodes whose immediate operand compile() rewrites to a command index. Call has no
// such bit in the table and is tested for by name.
constexpr uint8_t kJump = 8;


// Zero if r is 0, otherwise the sign of r.
uint32_t flagsOf(uint32_t r) { return r == 0 ? kZero : (r & kSign); }

// Decodes one operand from a prefix code: 1 is a register, 00 an immediate, 010 [reg], 0110 [reg +
// number], 0111 [number]. Each skip covers the prefix plus the fields already taken from the
// peeked 16 bits. For example 1011 is register 3 and uses 4 bits.
FilterOperand readOperand(BitReader& in, bool byte_mode) {
  FilterOperand o;
  const uint32_t v = in.peek16();
  if (v & 0x8000) {
    o.kind = OperandKind::Register;
    o.reg = static_cast<uint8_t>((v >> 12) & 7);
    in.skip(4);
  } else if ((v & 0xC000) == 0) {
    o.kind = OperandKind::Immediate;
    if (byte_mode) {
      // The 8 bits behind the two prefix bits are the value, hence 10 bits in all; byte mode does
      // not use the variable-length number.
      o.value = (v >> 6) & 0xFF;
      in.skip(10);
    } else {
      in.skip(2);
      o.value = VarNumber::read(in);
    }
  } else if ((v & 0x2000) == 0) {
    o.kind = OperandKind::Memory;
    o.has_reg = true;
    o.reg = static_cast<uint8_t>((v >> 10) & 7);
    in.skip(6);
  } else if ((v & 0x1000) == 0) {
    o.kind = OperandKind::Memory;
    o.has_reg = true;
    o.reg = static_cast<uint8_t>((v >> 9) & 7);
    in.skip(7);
    o.value = VarNumber::read(in);
  } else {
    o.kind = OperandKind::Memory;
    in.skip(4);
    o.value = VarNumber::read(in);
  }
  return o;
}

// The command index a jump or call immediate stands for, from the command at `index`.
uint32_t jumpTarget(uint32_t d, size_t index) {
  // Signed 64-bit, because a relative target can be negative and d may use all 32 bits.
  int64_t target;
  if (d >= 256) {
    target = int64_t{d} - 256;
  } else {
    // Small distances are relative: 0..7 stay as they are, 8..15 mean -8..-1, 16..135 mean 8..127
    // and 136..255 mean -128..-9. At index 10, d = 12 gives 10 - 4 = 6, while d = 250 gives -4,
    // which becomes the out-of-range marker.
    int64_t rel = d;
    if (d >= 136) {
      rel -= 264;
    } else if (d >= 16) {
      rel -= 8;
    } else if (d >= 8) {
      rel -= 16;
    }
    target = rel + static_cast<int64_t>(index);
  }
  // A target before the first command is out of range like one beyond the last.
  return target < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(target);
}

}  // namespace

FilterMachine::FilterMachine(uint32_t budget) : budget_(budget) {}
FilterMachine::~FilterMachine() = default;

void FilterMachine::compile(FilterProgram& program) {
  auto compiled = std::make_shared<CompiledFilter>();
  const auto length = static_cast<uint32_t>(std::min<size_t>(program.code.size(), 0xFFFFFFFFu));
  compile(program.code.data(), length, *compiled, program.static_data);
  program.compiled = std::move(compiled);
}

// Every way out passes through finish(), so the list has at least one command and execute() can
// rely on commands.front(). Code that is empty or fails its check byte becomes a lone return.
void FilterMachine::compile(const uint8_t* code, uint32_t length, CompiledFilter& out,
                            std::vector<uint8_t>& static_data) {
  out.commands.clear();
  out.standard = StandardFilter::None;
  static_data.clear();
  auto finish = [&out] { out.commands.push_back(FilterCommand{}); };
  if (length == 0) return finish();

  uint8_t check = 0;
  // The first byte must equal the XOR of all the others, as in 03 01 02. The check covers the full
  // length, even where parsing later stops at kMaxCode.
  for (uint32_t i = 1; i < length; ++i) check ^= code[i];
  if (check != code[0]) return finish();

  out.standard = recognise_standard_filter(code, length);
  if (out.standard != StandardFilter::None) {
    FilterCommand native;
    native.op = FilterOpcode::Standard;
    out.commands.push_back(native);
    return finish();
  }

  // The reader's padding lies behind the program: a command cut off by the end of the code
  // reads zeros there, and the loop stops before reading further.
  const uint32_t size = std::min(length, kMaxCode);
  BitReader in;
  std::memcpy(in.buffer(), code, size);
  std::memset(in.buffer() + size, 0, BitReader::kPadding);
  // Parsing starts behind the check byte.
  in.byte_pos = 1;
  const auto end = static_cast<int32_t>(size);

  if (in.read(1)) {
    // The stored count is one less than the real one. The sum is 64-bit so that 0xFFFFFFFF does
    // not wrap to 0, and the loop also stops at the end of the code, so a huge count cannot grow
    // the vector beyond it.
    const uint64_t count = uint64_t{VarNumber::read(in)} + 1;
    for (uint64_t i = 0; i < count && in.byte_pos < end; ++i) static_data.push_back(static_cast<uint8_t>(in.read(8)));
  }
  while (in.byte_pos < end) {
    FilterCommand cmd;
    const uint32_t v = in.peek16();
    uint32_t op;
    if (v & 0x8000) {
      // A leading 1 bit means a 6-bit opcode: v >> 10 is then 32..63, giving 8..39. A leading 0
      // means a 4-bit opcode, 0..7. Together they match the 40 entries of kOpFlags, so the lookup
      // needs no range check and a stream cannot encode Standard itself.
      op = (v >> 10) - 24;
      in.skip(6);
    } else {
      op = v >> 12;
      in.skip(4);
    }
    cmd.op = static_cast<FilterOpcode>(op);
    const uint8_t flags = kOpFlags[op];
    // The mode bit is present only for opcodes that allow it, and it must be read before the
    // operands because it changes how immediates are coded.
    if (flags & kByteModeAllowed) cmd.byte_mode = in.read(1) != 0;
    const int operands = flags & 3;
    if (operands >= 1) cmd.a = readOperand(in, cmd.byte_mode);
    if (operands == 2) cmd.b = readOperand(in, cmd.byte_mode);
    // The command is not in the list yet, so the list size is its own index. Targets held in a
    // register or memory are not converted; interpret() takes them as plain command indices.
    if (cmd.a.kind == OperandKind::Immediate && ((flags & kJump) || cmd.op == FilterOpcode::Call))
      cmd.a.value = jumpTarget(cmd.a.value, out.commands.size());
    out.commands.push_back(cmd);
  }
  finish();
}

uint8_t* FilterMachine::memory() {
  // The 4 extra bytes let a dword access at the last masked address stay inside the allocation.
  // The memory starts zeroed, and a failed allocation is tried again on the next call.
  if (!memory_) memory_.reset(new (std::nothrow) uint8_t[kMemorySize + 4]());
  return memory_.get();
}

bool FilterMachine::load_memory(uint32_t position, const uint8_t* data, uint32_t size) {
  uint8_t* mem = memory();
  if (mem == nullptr) return false;
  // Data already lying at its place needs no copy. Testing position first also keeps the
  // subtraction below from wrapping.
  if (position >= kMemorySize || size == 0 || data == mem + position) return true;
  // The source may itself lie in the machine's memory, such as the output of an earlier filter, so
  // the ranges can overlap.
  std::memmove(mem + position, data, std::min(size, kMemorySize - position));
  return true;
}

bool FilterMachine::execute(CompiledFilter& program, const uint32_t (&init_r)[7], const std::vector<uint8_t>& global,
                            const std::vector<uint8_t>& static_data, uint32_t& out_pos, uint32_t& out_length) {
  out_pos = out_length = 0;
  uint8_t* mem = memory();
  if (mem == nullptr || program.commands.empty()) return false;
  std::copy(std::begin(init_r), std::end(init_r), r_);
  // The stack starts at the end of memory and grows down; Ret recognises an empty stack by this
  // value.
  r_[7] = kMemorySize;
  flags_ = 0;
  const auto global_size = static_cast<uint32_t>(std::min<size_t>(global.size(), kGlobalSize));
  if (global_size > 0) std::memcpy(mem + kGlobalBase, global.data(), global_size);
  // Static data follows directly behind the global data and gets only the room left of
  // kGlobalSize.
  const auto static_size = static_cast<uint32_t>(std::min<size_t>(static_data.size(), kGlobalSize - global_size));
  if (static_size > 0) std::memcpy(mem + kGlobalBase + global_size, static_data.data(), static_size);

  if (!interpret(program)) {
    program.commands.front() = FilterCommand{};
    return false;
  }
  const uint32_t length = load_le32(mem + kFilterOutLength) & kMemoryMask;
  const uint32_t pos = load_le32(mem + kFilterOutPosition) & kMemoryMask;
  // Both values are masked, so the sum cannot wrap. It must stay below kMemorySize: position
  // 0x3F000 with length 0x1000 reaches 0x40000 and leaves the output empty.
  if (pos + length < kMemorySize) {
    out_pos = pos;
    out_length = length;
  }
  return true;
}

// On success `output` points into the machine's own memory, so it must be used before that memory
// is loaded or run on again.
bool FilterMachine::run(PendingFilter& filter, uint32_t length, const uint8_t*& output, uint32_t& output_size) {
  (void)length;  // the program learns the block length from R4 and the global area
  CompiledFilter* program = filter.program ? filter.program->compiled.get() : nullptr;
  if (program == nullptr) return false;
  uint32_t pos = 0;
  if (!execute(*program, filter.init_r, filter.global_data, filter.static_data, pos, output_size)) return false;
  output = memory_.get() + pos;
  return true;
}

// Running past the last command, jumping out of range and returning on an empty stack all count as
// a normal end. Only a spent budget gives false.
bool FilterMachine::interpret(const CompiledFilter& program) {
  const std::vector<FilterCommand>& commands = program.commands;
  uint8_t* const mem = memory_.get();
  const size_t count = commands.size();
  uint32_t budget = budget_;

  // The sum wraps at 32 bits before masking, so a base of 0xFFFFFFFC acts as -4.
  auto address = [&](const FilterOperand& o) { return ((o.has_reg ? r_[o.reg] : 0) + o.value) & kMemoryMask; };
  auto get = [&](const FilterOperand& o, bool byte) -> uint32_t {
    switch (o.kind) {
      case OperandKind::Register: return byte ? r_[o.reg] & 0xFF : r_[o.reg];
      case OperandKind::Immediate: return byte ? o.value & 0xFF : o.value;
      case OperandKind::Memory: {
        const uint32_t at = address(o);
        return byte ? mem[at] : load_le32(mem + at);  // the guard bytes cover a dword at the end
      }
      case OperandKind::None: break;
    }
    return 0;
  };
  auto set = [&](const FilterOperand& o, bool byte, uint32_t v) {
    if (o.kind == OperandKind::Register) {
      // A byte write to a register clears its upper 24 bits instead of keeping them.
      r_[o.reg] = byte ? v & 0xFF : v;
    } else if (o.kind == OperandKind::Memory) {
      const uint32_t at = address(o);
      if (byte) {
        mem[at] = static_cast<uint8_t>(v);
      } else {
        store_le32(mem + at, v);
      }
    }
  };
  auto push = [&](uint32_t v) {
    // R7 itself is not masked, only the address made from it, so a program may hold any value
    // there.
    r_[7] -= 4;
    store_le32(mem + (r_[7] & kMemoryMask), v);
  };
  auto pop = [&] {
    const uint32_t v = load_le32(mem + (r_[7] & kMemoryMask));
    r_[7] += 4;
    return v;
  };

  size_t ip = 0;
  for (;;) {
    if (ip >= count) return true;
    const FilterCommand& c = commands[ip];
    // Every command is counted, but the budget is tested only at taken jumps: without one, ip just
    // moves forward and the run ends by itself.
    if (budget > 0) --budget;
    const bool bm = c.byte_mode;
    uint32_t jump = 0xFFFFFFFFu;
    bool taken = false;
    switch (c.op) {
      case FilterOpcode::Mov: set(c.a, bm, get(c.b, bm)); break;
      case FilterOpcode::Cmp:
      case FilterOpcode::Sub: {
        const uint32_t a = get(c.a, bm);
        const uint32_t r = a - get(c.b, bm);
        // An unsigned result larger than a means a borrow: 3 - 5 gives 0xFFFFFFFE, which sets
        // carry and sign.
        flags_ = r == 0 ? kZero : ((r > a ? kCarry : 0) | (r & kSign));
        if (c.op == FilterOpcode::Sub) set(c.a, bm, r);
        break;
      }
      case FilterOpcode::Add: {
        const uint32_t a = get(c.a, bm);
        const uint32_t r = a + get(c.b, bm);
        // A zero result sets kZero alone, so 0xFFFFFFFF + 1 leaves no carry.
        flags_ = r == 0 ? kZero : ((r < a ? kCarry : 0) | (r & kSign));
        set(c.a, bm, r);
        break;
      }
      case FilterOpcode::Inc:
      case FilterOpcode::Dec: {
        const uint32_t r = get(c.a, bm) + (c.op == FilterOpcode::Inc ? 1u : 0xFFFFFFFFu);
        set(c.a, bm, r);
        // This replaces the whole flags word, so Inc and Dec also clear the carry.
        flags_ = flagsOf(r);
        break;
      }
      case FilterOpcode::Xor:
      case FilterOpcode::And:
      case FilterOpcode::Or:
      case FilterOpcode::Test: {
        const uint32_t a = get(c.a, bm), b = get(c.b, bm);
        const uint32_t r = c.op == FilterOpcode::Xor ? a ^ b : c.op == FilterOpcode::Or ? a | b : a & b;
        flags_ = flagsOf(r);
        if (c.op != FilterOpcode::Test) set(c.a, bm, r);
        break;
      }
      case FilterOpcode::Jmp: taken = true; break;
      case FilterOpcode::Jz: taken = (flags_ & kZero) != 0; break;
      case FilterOpcode::Jnz: taken = (flags_ & kZero) == 0; break;
      case FilterOpcode::Js: taken = (flags_ & kSign) != 0; break;
      case FilterOpcode::Jns: taken = (flags_ & kSign) == 0; break;
      // After a Cmp, the carry makes these four unsigned comparisons: 3 against 5 takes Jb and
      // Jbe, equal values take Jbe and Jae.
      case FilterOpcode::Jb: taken = (flags_ & kCarry) != 0; break;
      case FilterOpcode::Jbe: taken = (flags_ & (kCarry | kZero)) != 0; break;
      case FilterOpcode::Ja: taken = (flags_ & (kCarry | kZero)) == 0; break;
      case FilterOpcode::Jae: taken = (flags_ & kCarry) == 0; break;
      case FilterOpcode::Push: push(get(c.a, false)); break;
      case FilterOpcode::Pop: set(c.a, false, pop()); break;
      case FilterOpcode::Call:
        // The target is read before the push, since the operand may depend on R7 or on the stack
        // memory the push changes.
        jump = get(c.a, false);
        push(static_cast<uint32_t>(ip + 1));
        taken = true;
        break;
      case FilterOpcode::Ret:
        if (r_[7] >= kMemorySize) return true;
        jump = pop();
        taken = true;
        break;
      case FilterOpcode::Not: set(c.a, bm, ~get(c.a, bm)); break;
      case FilterOpcode::Shl:
      case FilterOpcode::Shr:
      case FilterOpcode::Sar: {
        const uint32_t a = get(c.a, bm);
        const uint32_t b = get(c.b, bm);
        // Only the low five bits of the count are used. n1 finds the last bit shifted out: 5 >> 1
        // gives 2 with carry from bit 0. The mask keeps n1 in range for a count of 0, where it
        // becomes 31.
        const uint32_t n = b & 31, n1 = (b - 1) & 31;
        uint32_t r, carry;
        if (c.op == FilterOpcode::Shl) {
          r = a << n;
          carry = ((a << n1) & kSign) ? kCarry : 0;
        } else {
          r = c.op == FilterOpcode::Shr ? a >> n : static_cast<uint32_t>(static_cast<int32_t>(a) >> n);
          carry = (a >> n1) & 1;
        }
        // Unlike in Add and Sub, the carry is kept beside kZero: 1 >> 1 sets both.
        flags_ = flagsOf(r) | carry;
        set(c.a, bm, r);
        break;
      }
      case FilterOpcode::Neg: {
        const uint32_t r = 0u - get(c.a, bm);
        flags_ = r == 0 ? kZero : (kCarry | (r & kSign));
        set(c.a, bm, r);
        break;
      }
      case FilterOpcode::Pusha: {
        // R7 is saved with its value from before the push: R0 goes to base - 4 and R7 to base -
        // 32.
        const uint32_t base = r_[7];
        for (uint32_t i = 0; i < 8; ++i) store_le32(mem + ((base - 4 * (i + 1)) & kMemoryMask), r_[i]);
        r_[7] = base - 32;
        break;
      }
      case FilterOpcode::Popa: {
        // The first round overwrites R7, so the base is taken beforehand. Loading the saved R7
        // also restores the stack pointer, and no further adjustment is needed.
        const uint32_t base = r_[7];
        for (uint32_t i = 0; i < 8; ++i) r_[7 - i] = load_le32(mem + ((base + 4 * i) & kMemoryMask));
        break;
      }
      case FilterOpcode::Pushf: push(flags_); break;
      case FilterOpcode::Popf: flags_ = pop(); break;
      case FilterOpcode::Movzx: set(c.a, false, get(c.b, true)); break;
      case FilterOpcode::Movsx:
        set(c.a, false, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(get(c.b, true)))));
        break;
      case FilterOpcode::Xchg: {
        // Both operands are read before either is written, or one value would be lost.
        const uint32_t a = get(c.a, bm), b = get(c.b, bm);
        set(c.a, bm, b);
        set(c.b, bm, a);
        break;
      }
      case FilterOpcode::Mul: set(c.a, bm, get(c.a, bm) * get(c.b, bm)); break;
      case FilterOpcode::Div:
        // Division by zero is skipped and leaves the destination as it was.
        if (const uint32_t b = get(c.b, bm); b != 0) set(c.a, bm, get(c.a, bm) / b);
        break;
      case FilterOpcode::Adc:
      case FilterOpcode::Sbb: {
        const uint32_t a = get(c.a, bm), b = get(c.b, bm), carry_in = flags_ & kCarry;
        const bool add = c.op == FilterOpcode::Adc;
        const uint32_t r = add ? a + b + carry_in : a - b - carry_in;
        // With a carry coming in, r == a also means a wrap: 5 + 0xFFFFFFFF + 1 gives 5 again,
        // which r < a alone would miss.
        const bool carry = add ? (r < a || (r == a && carry_in)) : (r > a || (r == a && carry_in));
        flags_ = r == 0 ? kZero : ((carry ? kCarry : 0) | (r & kSign));
        set(c.a, bm, r);
        break;
      }
      case FilterOpcode::Print: break;
      case FilterOpcode::Standard: {
        // The filter gets a copy of R0 to R6, without the stack pointer, and works directly on the
        // machine's memory. The whole filter costs one command of the budget.
        uint32_t init[7];
        std::copy(r_, r_ + 7, init);
        run_standard_filter(program.standard, mem, init);
        break;
      }
    }
    if (!taken) {
      ++ip;
      continue;
    }
    // Ret and Call set their target before changing the stack; evaluating a Call operand again
    // here could give another value.
    if (c.op != FilterOpcode::Ret && c.op != FilterOpcode::Call) jump = get(c.a, false);
    // Tested before the budget, so a jump out of the program still ends normally when the budget
    // has just run out.
    if (jump >= count) return true;
    if (budget == 0) return false;
    ip = jump;
  }
}

}  // namespace zup
