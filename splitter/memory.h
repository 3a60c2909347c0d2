#pragma once
// Memory set-up of the splitter's process, done once at start, before the
// engine holds any sound.

namespace tonvik::splitter {

// The engine keeps a sound as blocks of 2^16 frames per channel: 128 KiB
// each for 16-bit material, exactly glibc's default mmap threshold. Left
// alone, every block of an opened file is a mapping of its own, and an hour
// of stereo sound costs some 20 000 mmap/munmap pairs, each unmap a TLB
// flush on every core: opening and chopping take two to three times as
// long. A fixed threshold of 4 MiB takes blocks from the heap instead.
void tuneMemoryForSounds();

} // namespace tonvik::splitter
