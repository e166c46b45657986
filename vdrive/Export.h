#pragma once
// Getting a disc out of a virtual recorder: its data as an image file, its audio as WAVE files
// and a .cue/.bin pair, and a description for people.

#include "vdrive/VirtualDrive.h"

#include <filesystem>
#include <string>

namespace vemor::vdrive {

// The user data of every data track of sessions 1 to `lastSession` (0: all), each block at
// LBA × 2048, unrecorded blocks in between as zeros: an image that ISO 9660 readers open as
// they would the disc (isoinfo -T with a later session's start shows that session).
bool ExportImage(const VirtualDrive& drive, const std::filesystem::path& out, int lastSession,
                 std::string& error);

// One WAVE file per audio track, "trackNN.wav", from its index 1 to its end, and "disc.bin" with
// "disc.cue" covering the disc from LBA 0 to the end of its last track, with the CD-TEXT titles and
// performers of the disc and its tracks (TITLE, PERFORMER) when the disc carries CD-TEXT.
bool ExportAudio(const VirtualDrive& drive, const std::filesystem::path& folder, std::string& error);

// Medium, sessions, tracks, addresses, finalised; several lines.
std::string DescribeDisc(const VirtualDrive& drive);

} // namespace vemor::vdrive
