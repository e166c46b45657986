#pragma once
// The one request interface of the drive layer: the two ASPI entry points, served either by an
// ASPI layer library (libwnaspi32.so, layer name "WNASPI32.DLL") or by the built-in emulation on
// the kernel's pass-through (layer name "ZQASPI32"). One transport is active for the whole process.

#include "drive/AspiRecords.h"

#include <cstdint>
#include <string>

namespace vemor {

inline constexpr const char* SPTILayerName = "ZQASPI32";
inline constexpr const char* ASPILayerName = "WNASPI32.DLL";
inline constexpr const char* ASPILibraryFile = "libwnaspi32.so";

// Selects and initialises the transport; the emulation first when `useSPTIFirst` and it sees a
// drive. A transport already active is kept. No layer at all while the machine has a drive that
// this user may not open and none that opens: the layer library (the virtual recorder) is never
// taken in its place. Throws std::runtime_error when the ASPI layer lacks one of its entry points
// (the layer is then unloaded again).
bool LoadASPILayer(bool useSPTIFirst);
// Releases the active transport and loads again with the remembered preference.
void ReloadASPILayer();
// Frees the ASPI layer library when it is the active transport and clears the loaded flag.
void UnloadASPIDll();
// Releases whatever is active, at program end.
void ShutdownASPILayer();

bool GetASPIInitialized();
// "ZQASPI32", "WNASPI32.DLL" or empty.
std::string ActiveLayerName();

// The active entry points; without a transport SendASPI32Command answers SS_ILLEGAL_MODE and
// GetASPI32SupportInfo SS_NO_ADAPTERS.
std::uint32_t SendASPI32Command(void* srb);
std::uint32_t GetASPI32SupportInfo();

// The folder searched first for the layer library; the running program's folder unless set.
void SetProgramFolder(const std::string& folder);
std::string ProgramFolder();
// A file the program brings along (the layer library, the viewer that goes onto photo discs):
// beside the program, as in a build, or else in the private folder of an installed program
// (libexec/vemor beside bin/). The path beside the program when it is in neither.
std::string HelperFile(const std::string& name);

// Makes an ASPI layer that is already in memory the active transport, under the given name.
void UseASPIEntryPoints(SendASPI32CommandFn send, GetASPI32SupportInfoFn info, const std::string& layerName);

} // namespace vemor
