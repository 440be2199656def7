/*
 * Assembles filter programs in memory for tests. Each call to an Asm appends one command's opcode
 * and operands as single bits, and program() gathers the bits into bytes. The operand helpers pick
 * the addressing form, which decides the prefix bits that are written.
 */
#pragma once
// Test helpers for filter programs: an assembler for the machine's bit-coded instructions,
// little-endian words, and (from the stream builder) filter record bytes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zup/codec/filter_vm.h"
#include "zup/tests/codec/stream_builder.h"

namespace zup::test {

using Op = FilterOpcode;

// Works byte by byte, so p needs no alignment and the host's byte order does not matter.
inline uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Operand {
  enum Form { Reg, Imm, MemReg, MemRegBase, MemBase } form;
  uint32_t reg = 0;
  uint32_t value = 0;
};
inline Operand reg(uint32_t r) { return {Operand::Reg, r, 0}; }
inline Operand imm(uint32_t v) { return {Operand::Imm, 0, v}; }
inline Operand mem(uint32_t r) { return {Operand::MemReg, r, 0}; }
inline Operand memReg(uint32_t r, uint32_t base) { return {Operand::MemRegBase, r, base}; }
inline Operand memAt(uint32_t base) { return {Operand::MemBase, 0, base}; }

// Writes programs bit by bit, most significant bit first; program() adds the check byte.
class Asm {
 public:
  // Static data must precede the commands. Its length is stored minus one, so a single byte has
  // length code 0 and emptiness is told by the flag bit alone.
  explicit Asm(std::vector<uint8_t> static_data = {}) {
    if (static_data.empty()) {
      bits(1, 0);
    } else {
      bits(1, 1);
      number(static_cast<uint32_t>(static_data.size() - 1));
      for (uint8_t b : static_data) bits(8, b);
    }
  }

  void op(Op o, std::initializer_list<Operand> operands = {}) { emit(o, false, operands); }
  void op(Op o, Operand a) { emit(o, false, {a}); }
  void op(Op o, Operand a, Operand b) { emit(o, false, {a, b}); }
  void opb(Op o, Operand a) { emit(o, true, {a}); }
  void opb(Op o, Operand a, Operand b) { emit(o, true, {a, b}); }
  // A jump or call to an absolute command index.
  void jump(Op o, size_t target) { rawJump(o, static_cast<uint32_t>(target + 256)); }
  // A jump or call with the raw immediate d.
  void rawJump(Op o, uint32_t d) { emit(o, false, {imm(d)}); }

  // Counts commands, not bytes: this is the index the next command will get, usable as a jump
  // target.
  size_t size() const { return count_; }

  // Zero bits pad the last byte, and the first byte is the XOR of the rest. Without static data,
  // opcode 1 with no operands gives bits 000010, so the program is 08 08.
  std::vector<uint8_t> program() const {
    std::vector<uint8_t> out(1, 0);
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | (i + k < bits_.size() ? bits_[i + k] : 0));
      out.push_back(b);
      out[0] ^= b;
    }
    return out;
  }

 private:
  void bits(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((v >> i) & 1));
  }
  // A two-bit selector gives the width, and the narrowest fit is used: 300 takes selector 2 and 16
  // bits.
  void number(uint32_t v) {
    if (v < 16) {
      bits(2, 0);
      bits(4, v);
    } else if (v < 256) {
      bits(2, 1);
      bits(8, v);
    } else if (v < 0x10000) {
      bits(2, 2);
      bits(16, v);
    } else {
      bits(2, 3);
      bits(32, v);
    }
  }
  void emit(Op o, bool byte_mode, std::initializer_list<Operand> operands) {
    const auto code = static_cast<uint32_t>(o);
    if (code < 8) {
      bits(4, code);
    } else {
      // Codes 8 to 39 become 32 to 63, so a leading 1 marks the six-bit form and a leading 0 the
      // four-bit one.
      bits(6, code + 24);
    }
    // Opcodes that allow byte mode carry its bit.
    static constexpr uint8_t kByteMode[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
    if (kByteMode[code]) bits(1, byte_mode ? 1 : 0);
    for (const Operand& a : operands) {
      // The prefixes are 1, 00, 010, 0110 and 0111, so none begins another. Registers must stay
      // within 0 to 7, or they would alter the prefix.
      switch (a.form) {
        case Operand::Reg: bits(4, 8 | a.reg); break;
        case Operand::Imm:
          if (byte_mode) {
            // Two zero prefix bits and the plain byte, with no width selector.
            bits(10, a.value & 0xFF);
          } else {
            bits(2, 0);
            number(a.value);
          }
          break;
        case Operand::MemReg: bits(6, 0x10 | a.reg); break;
        case Operand::MemRegBase:
          bits(7, 0x30 | a.reg);
          number(a.value);
          break;
        case Operand::MemBase:
          bits(4, 7);
          number(a.value);
          break;
      }
    }
    ++count_;
  }

  std::vector<uint8_t> bits_;
  size_t count_ = 0;
};

}  // namespace zup::test
