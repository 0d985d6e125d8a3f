#include "window/heap_ahead.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace tovrin::runner {
namespace {

// About what the start grows the heap by up to its first page, beside the window's own images.
constexpr std::size_t kAheadBytes = std::size_t{4} << 20;
// Handed back piece by piece, so the GUI thread can use the first pieces while later ones are touched.
constexpr std::size_t kPieceBytes = std::size_t{512} << 10;
// A full-window image at twice the scale is about 5 MB; anything up to this comes from the heap.
constexpr std::size_t kMapThresholdBytes = std::size_t{8} << 20;
// Free memory at the heap's top kept for the next frame rather than given back at once.
constexpr std::size_t kTrimThresholdBytes = std::size_t{16} << 20;

struct FreeDeleter {
  void operator()(char* piece) const { std::free(piece); }
};
using Piece = std::unique_ptr<char, FreeDeleter>;

void touchAndHandBack(std::vector<Piece>& pieces) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (Piece& piece : pieces) {
    // Volatile: stores into memory freed right after are otherwise dropped by the compiler.
    volatile char* bytes = piece.get();
    for (std::size_t offset = 0; offset < kPieceBytes; offset += page) bytes[offset] = 0;
    piece.reset();
  }
}

}  // namespace

HeapAhead::HeapAhead() {
  // Both set before the pieces are taken, which then come from the heap rather than from a
  // mapping of their own that freeing would unmap.
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThresholdBytes)) == 0) return;
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes));
  std::vector<Piece> pieces;
  pieces.reserve(kAheadBytes / kPieceBytes);
  for (std::size_t taken = 0; taken < kAheadBytes; taken += kPieceBytes) {
    Piece piece(static_cast<char*>(std::malloc(kPieceBytes)));
    if (!piece) break;
    pieces.push_back(std::move(piece));
  }
  try {
    toucher_ = std::jthread([pieces = std::move(pieces)]() mutable { touchAndHandBack(pieces); });
  } catch (const std::system_error&) {
    // No thread to spare: the pieces go back untouched and the start goes on as without.
  }
}

HeapAhead::~HeapAhead() = default;

}  // namespace tovrin::runner
