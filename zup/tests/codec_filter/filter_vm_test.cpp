// The filter machine: program parsing, every instruction and operand form, and the limits that
// keep an arbitrary program inside the machine.

#include "zup/codec/filter_vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter_test_util.h"

namespace zup {
namespace {

using test::Asm;
using test::Op;
using test::Operand;
using test::imm;
using test::mem;
using test::memAt;
using test::memReg;
using test::reg;

struct RunResult {
  bool ok;
  uint32_t pos, length;
};

// Runs `code` on the machine over `block` (placed at offset 0) with global data holding the
// registers and the block length, as the decoder prepares it.
RunResult runProgram(FilterMachine& vm, CompiledFilter& program, const std::vector<uint8_t>& block,
               std::vector<uint8_t> static_data = {}, const uint32_t (&init)[7] = {}) {
  EXPECT_TRUE(vm.load_memory(0, block.data(), static_cast<uint32_t>(block.size())));
  uint32_t r[7];
  std::memcpy(r, init, sizeof r);
  r[4] = static_cast<uint32_t>(block.size());
  std::vector<uint8_t> global(64, 0);
  for (int i = 0; i < 7; ++i) test::put32(global.data() + 4 * i, r[i]);
  test::put32(global.data() + 0x1C, r[4]);
  RunResult result{};
  result.ok = vm.execute(program, r, global, static_data, result.pos, result.length);
  return result;
}

CompiledFilter compiled(const std::vector<uint8_t>& code, std::vector<uint8_t>* static_data = nullptr) {
  CompiledFilter c;
  std::vector<uint8_t> s;
  FilterMachine::compile(code.data(), static_cast<uint32_t>(code.size()), c, static_data ? *static_data : s);
  return c;
}

uint32_t word(FilterMachine& vm, uint32_t at) { return test::get32(vm.memory() + at); }

TEST(FilterMachine, EveryInstructionAndOperandForm) {
  Asm a;
  const uint32_t kOut = 0x1000;  // results, one dword each
  auto out = [&](int i) { return memAt(kOut + 4 * i); };
  // Forms: register, 32-bit and byte immediates, [reg], [reg + base], [base].
  a.op(Op::Mov, reg(0), imm(0x12345678));
  a.op(Op::Mov, out(0), reg(0));                              // 0x12345678
  a.op(Op::Mov, reg(1), imm(kOut));
  a.opb(Op::Mov, memReg(1, 4), imm(0xAB));                    // byte store into out(1)
  a.op(Op::Add, mem(1), imm(1));                              // out(0) = 0x12345679
  a.op(Op::Sub, reg(0), imm(0x78));
  a.op(Op::Mov, out(2), reg(0));                              // 0x12345600
  a.opb(Op::Inc, memReg(1, 4));                               // out(1) = 0xAC
  a.op(Op::Dec, reg(0));
  a.op(Op::Xor, reg(0), imm(0xFF));
  a.op(Op::And, reg(0), imm(0xFFFF0F));
  a.op(Op::Or, reg(0), imm(0x1000000));
  a.op(Op::Test, reg(0), imm(0));                             // flags only
  a.op(Op::Mov, out(3), reg(0));                              // ((0x123455FF ^ 0xFF) & 0xFFFF0F) | 0x1000000
  a.op(Op::Not, out(3));
  a.op(Op::Mov, reg(2), imm(0x80000001));
  a.op(Op::Shl, reg(2), imm(1));                              // 2, carry
  a.op(Op::Mov, out(4), reg(2));
  a.op(Op::Mov, reg(2), imm(0x80000010));
  a.op(Op::Shr, reg(2), imm(4));
  a.op(Op::Mov, out(5), reg(2));                              // 0x08000001
  a.op(Op::Mov, reg(2), imm(0x80000010));
  a.op(Op::Sar, reg(2), imm(4));
  a.op(Op::Mov, out(6), reg(2));                              // 0xF8000001
  a.op(Op::Mov, reg(2), imm(5));
  a.op(Op::Neg, reg(2));
  a.op(Op::Mov, out(7), reg(2));                              // -5
  a.op(Op::Mov, reg(3), imm(0x1FF));
  a.op(Op::Movzx, out(8), reg(3));                            // 0xFF
  a.op(Op::Movsx, out(9), reg(3));                            // 0xFFFFFFFF
  a.op(Op::Mov, reg(4), imm(6));
  a.op(Op::Mov, reg(5), imm(7));
  a.op(Op::Xchg, reg(4), reg(5));
  a.op(Op::Mul, reg(4), imm(1000));                           // 7000
  a.op(Op::Div, reg(4), reg(5));                              // 7000 / 6 = 1166
  a.op(Op::Div, reg(4), imm(0));                              // unchanged
  a.op(Op::Mov, out(10), reg(4));
  // Carry chains: 0xFFFFFFFF + 2 sets carry, ADC adds it; 0 - 1 borrows, SBB subtracts it.
  a.op(Op::Mov, reg(2), imm(0xFFFFFFFF));
  a.op(Op::Add, reg(2), imm(2));
  a.op(Op::Mov, reg(3), imm(10));
  a.op(Op::Adc, reg(3), imm(5));
  a.op(Op::Mov, out(11), reg(3));                             // 16
  a.op(Op::Mov, reg(2), imm(0));
  a.op(Op::Sub, reg(2), imm(1));
  a.op(Op::Mov, reg(3), imm(10));
  a.op(Op::Sbb, reg(3), imm(5));
  a.op(Op::Mov, out(12), reg(3));                             // 4
  // Stack: PUSH/POP, PUSHF/POPF, PUSHA/POPA, CALL/RET.
  a.op(Op::Push, imm(0xCAFE));
  a.op(Op::Pop, out(13));                                     // 0xCAFE
  a.op(Op::Mov, reg(2), imm(0));
  a.op(Op::Sub, reg(2), imm(1));                              // carry and sign
  a.op(Op::Pushf);
  a.op(Op::Pop, out(14));                                     // 0x80000001
  a.op(Op::Push, imm(2));
  a.op(Op::Popf);                                             // zero flag
  const size_t jz_ok = a.size() + 2;
  a.jump(Op::Jz, jz_ok);
  a.op(Op::Mov, out(15), imm(0xBAD));
  a.op(Op::Mov, reg(6), imm(0x66));
  a.op(Op::Pusha);
  a.op(Op::Mov, reg(6), imm(0));
  a.op(Op::Popa);
  a.op(Op::Mov, out(16), reg(6));                             // 0x66 again
  a.op(Op::Mov, out(17), reg(7));                             // 0x40000: the stack is balanced
  const size_t call_at = a.size();
  a.jump(Op::Call, call_at + 3);
  a.op(Op::Mov, out(18), imm(0x600D));                        // runs after the return
  a.jump(Op::Jmp, call_at + 5);
  a.op(Op::Print);                                            // subroutine
  a.op(Op::Ret);
  // Conditional jumps: each taken one skips a store of 0xBAD; not-taken ones go to the end.
  const uint32_t kEnd = 100000;
  struct Cond {
    uint32_t x, y;
    Op taken, not_taken;
  };
  const Cond conds[] = {{5, 5, Op::Jz, Op::Jnz},  {5, 5, Op::Jbe, Op::Ja}, {3, 5, Op::Jb, Op::Jae},
                        {3, 5, Op::Js, Op::Jns},  {5, 3, Op::Ja, Op::Jbe}, {5, 3, Op::Jae, Op::Jb},
                        {5, 3, Op::Jns, Op::Js},  {5, 4, Op::Jnz, Op::Jz}};
  for (const Cond& c : conds) {
    a.op(Op::Mov, reg(0), imm(c.x));
    a.op(Op::Cmp, reg(0), imm(c.y));
    a.jump(c.not_taken, kEnd);
    a.jump(c.taken, a.size() + 2);
    a.op(Op::Mov, out(19), imm(0xBAD));
  }
  a.op(Op::Mov, out(20), imm(0xD0E));
  // A register jump target.
  a.op(Op::Mov, reg(0), imm(static_cast<uint32_t>(a.size() + 3)));
  a.op(Op::Jmp, reg(0));
  a.op(Op::Mov, out(21), imm(0xBAD));
  a.op(Op::Mov, memAt(0x3C020), imm(kOut));                   // output: the results
  a.op(Op::Mov, memAt(0x3C01C), imm(22 * 4));

  FilterMachine vm;
  CompiledFilter program = compiled(a.program());
  const RunResult r = runProgram(vm, program, std::vector<uint8_t>(16, 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.pos, kOut);
  EXPECT_EQ(r.length, 22u * 4);
  const uint32_t expected[22] = {0x12345679, 0xAC, 0x12345600, ~(((0x123455FFu ^ 0xFF) & 0xFFFF0F) | 0x1000000u),
                                 2, 0x08000001, 0xF8000001, 0xFFFFFFFB, 0xFF, 0xFFFFFFFF, 1166, 16, 4, 0xCAFE,
                                 0x80000001, 0, 0x66, 0x40000, 0x600D, 0, 0xD0E, 0};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(word(vm, kOut + 4 * i), expected[i]) << "result " << i;
  EXPECT_EQ(vm.registers()[7], 0x40000u);
}

TEST(FilterMachine, ByteModeFlagsComeFromTheUntruncatedResult) {
  Asm a;
  a.opb(Op::Mov, memAt(0x100), imm(0xFF));
  a.opb(Op::Inc, memAt(0x100));
  a.op(Op::Pushf);
  a.op(Op::Pop, memAt(0x104));
  a.opb(Op::Mov, reg(2), imm(0xFF));
  a.opb(Op::Add, reg(2), imm(0x02));
  a.op(Op::Mov, memAt(0x108), reg(2));
  FilterMachine vm;
  CompiledFilter program = compiled(a.program());
  ASSERT_TRUE(runProgram(vm, program, {}).ok);
  EXPECT_EQ(vm.memory()[0x100], 0);          // stored as a byte
  EXPECT_EQ(word(vm, 0x104), 0u);            // 0x100 is neither zero nor negative
  EXPECT_EQ(word(vm, 0x108), 1u);            // a byte write to a register keeps the low byte
}

TEST(FilterMachine, StaticDataFollowsTheGlobalData) {
  Asm a({0x11, 0x22, 0x33});
  a.op(Op::Mov, memAt(0x3C020), imm(0x3C040));
  a.op(Op::Mov, memAt(0x3C01C), imm(3));
  std::vector<uint8_t> static_data;
  CompiledFilter program = compiled(a.program(), &static_data);
  EXPECT_EQ(static_data, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  FilterMachine vm;
  const RunResult r = runProgram(vm, program, {}, static_data);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::vector<uint8_t>(vm.memory() + r.pos, vm.memory() + r.pos + r.length), static_data);
}

TEST(FilterMachine, HostilePrograms) {
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  FilterMachine vm;

  // An endless loop uses up the budget, fails, and is disabled: its next run passes the block.
  Asm loop;
  loop.op(Op::Inc, reg(0));
  loop.jump(Op::Jmp, 0);
  CompiledFilter endless = compiled(loop.program());
  EXPECT_FALSE(runProgram(vm, endless, block).ok);
  EXPECT_EQ(endless.commands.front().op, FilterOpcode::Ret);
  const RunResult again = runProgram(vm, endless, block);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.pos, 0u);
  EXPECT_EQ(again.length, 8u);

  // Endless recursion wraps the stack around memory and still ends on the budget.
  Asm recurse;
  recurse.jump(Op::Call, 0);
  CompiledFilter deep = compiled(recurse.program());
  EXPECT_FALSE(runProgram(vm, deep, block).ok);

  // Jumps beyond the program or before its start end it normally.
  for (uint32_t target : {5000u, 0xFFFFFFFFu}) {
    Asm out_of_range;
    out_of_range.op(Op::Mov, reg(0), imm(target));
    out_of_range.op(Op::Jmp, reg(0));
    out_of_range.op(Op::Mov, memAt(0), imm(0xBAD));
    CompiledFilter p = compiled(out_of_range.program());
    EXPECT_TRUE(runProgram(vm, p, block).ok);
    EXPECT_NE(word(vm, 0), 0xBADu);
  }

  // Addresses wrap inside memory; a dword at the last byte lands in the guard bytes.
  Asm wild;
  wild.op(Op::Mov, reg(1), imm(0xFFFFFFFF));
  wild.op(Op::Mov, memReg(1, 0x40011), imm(0x5A5A5A5A));  // 0x40010 & 0x3FFFF = 0x10
  wild.op(Op::Mov, memAt(0x3FFFF), imm(0x01020304));
  wild.op(Op::Mov, reg(7), imm(0xFFFFFFF0));
  wild.op(Op::Push, imm(7));                                // stack address masked too
  // An output area reaching past memory yields no output.
  wild.op(Op::Mov, memAt(0x3C020), imm(0x3FFF0));
  wild.op(Op::Mov, memAt(0x3C01C), imm(0x20));
  CompiledFilter p = compiled(wild.program());
  const RunResult r = runProgram(vm, p, block);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(word(vm, 0x10), 0x5A5A5A5Au);
  EXPECT_EQ(vm.memory()[0x3FFFF], 0x04);
  EXPECT_EQ(word(vm, 0x3FFEC), 7u);
  EXPECT_EQ(r.pos, 0u);
  EXPECT_EQ(r.length, 0u);
}

TEST(FilterMachine, BadCheckByteOrEmptyCodePassesTheBlockThrough) {
  Asm a;
  a.op(Op::Mov, memAt(0), imm(0xBAD));
  std::vector<uint8_t> code = a.program();
  code[0] ^= 1;
  for (const auto& bad : {code, std::vector<uint8_t>{0xAA}}) {
    CompiledFilter p = compiled(bad);
    ASSERT_EQ(p.commands.size(), 1u);
    FilterMachine vm;
    const RunResult r = runProgram(vm, p, {9, 8, 7});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::vector<uint8_t>(vm.memory(), vm.memory() + r.length), (std::vector<uint8_t>{9, 8, 7}));
  }
}

TEST(FilterMachine, RelativeJumpEncodings) {
  // d < 8 jumps forward d commands; 8..15 back 8..1; 16..135 forward 8..127; 136..255 back.
  struct Case {
    uint32_t d;
    int64_t relative;
  };
  for (const Case c : {Case{3, 3}, Case{8, -8}, Case{15, -1}, Case{16, 8}, Case{135, 127}, Case{136, -128},
                       Case{255, -9}, Case{256 + 7, 7 - 20}}) {
    Asm a;
    for (int i = 0; i < 20; ++i) a.op(Op::Print);
    a.rawJump(Op::Jmp, c.d);
    const CompiledFilter p = compiled(a.program());
    const int64_t target = c.relative + 20;
    EXPECT_EQ(p.commands[20].a.value, target < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(target)) << c.d;
  }
}

}  // namespace
}  // namespace zup
