/*
 * Keeps unanswered frames in a fixed array, oldest first, with the live entries packed at the
 * front. New frames join at the tail or replace queued ones, and only the head is ever offered for
 * sending. It stays there through its repeats until a reply's signature, expiry or the
 * transmission limit removes it.
 */
#include "orvo/link/send_queue.h"

namespace orvo {

bool SendQueue::add(const ByteString& frame, std::uint8_t code, bool overwrite,
                    std::uint32_t now) {
  bool overwritten = false;
  if (overwrite) {
    for (std::size_t i = 0; i < PaketyPosition; ++i) {
      TSendPaket& entry = pakety[i];
      if (entry.Prikaz == code) {
        entry.Paket = frame;
        entry.Ticks = now;
        entry.PocetOpakovani = 0;
        overwritten = true;
      }
    }
  }
  // False covers both an overwrite and a full queue, where the new frame is discarded.
  if (overwritten || PaketyPosition >= kCapacity) {
    return false;
  }
  pakety[PaketyPosition] = TSendPaket{frame, now, code, 0};
  ++PaketyPosition;
  return true;
}

SendQueue::StepResult SendQueue::step(std::uint32_t now, std::uint16_t delay) {
  StepResult result;
  if (PaketyPosition == 0) {
    return result;
  }
  TSendPaket& head = pakety[0];
  // Unsigned 32-bit arithmetic, like the tick count it is compared with.
  const std::uint32_t due = head.Ticks + delay;
  // Ticks stays unchanged after a transmission, so an overdue head goes out on every step: queued
  // at 1000 with delay 800, it waits at 1800 and is sent from 1801.
  if (!(now > due)) {
    return result;
  }
  if (head.PocetOpakovani >= kTransmissions) {
    result.step = Step::Drop;
    // Copied before dropHead, which overwrites the slot that head refers to.
    result.frame = head.Paket;
    dropHead();
  } else {
    result.step = Step::Transmit;
    result.frame = head.Paket;
    ++head.PocetOpakovani;
  }
  return result;
}

template <typename Keep>
std::size_t SendQueue::keepOnly(Keep&& keep) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < PaketyPosition; ++i) {
    if (keep(pakety[i])) {
      // Skips moving an entry onto itself.
      if (kept != i) {
        pakety[kept] = std::move(pakety[i]);
      }
      ++kept;
    }
  }
  const std::size_t removed = PaketyPosition - kept;
  for (std::size_t i = kept; i < PaketyPosition; ++i) {
    pakety[i] = TSendPaket{};
  }
  PaketyPosition = kept;
  return removed;
}

std::size_t SendQueue::removeSignature(std::uint8_t sig) {
  return keepOnly([sig](const TSendPaket& e) {
    // Frames too short to hold a signature are kept.
    return !(e.Paket.size() > kFrame97SigOffset && static_cast<std::uint8_t>(e.Paket[kFrame97SigOffset]) == sig);
  });
}

std::vector<ByteString> SendQueue::expire(std::uint32_t now, std::uint32_t maxAge) {
  std::vector<ByteString> expired;
  keepOnly([&](TSendPaket& e) {
    // Unsigned 32-bit arithmetic: the age is right across a wrap of the tick count.
    if (static_cast<std::uint32_t>(now - e.Ticks) <= maxAge) return true;
    expired.push_back(std::move(e.Paket));
    return false;
  });
  return expired;
}

void SendQueue::clear() {
  for (std::size_t i = 0; i < PaketyPosition; ++i) {
    pakety[i] = TSendPaket{};
  }
  PaketyPosition = 0;
}

// Needs a non-empty queue, or the count would wrap below zero; step checks this first.
void SendQueue::dropHead() {
  for (std::size_t i = 1; i < PaketyPosition; ++i) {
    pakety[i - 1] = std::move(pakety[i]);
  }
  --PaketyPosition;
  pakety[PaketyPosition] = TSendPaket{};
}

}  // namespace orvo
