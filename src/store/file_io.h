// Whole-file reads and crash-safe writes for the settings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace store {

// The whole content of a regular file; nothing when it is missing, unreadable
// or longer than maxSize.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& file, std::size_t maxSize);

// Writes a temporary file (mode 0600) beside target, syncs it and renames it
// over target. False on any failure; target is then as it was.
bool replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

enum class CreateOnce { Created, AlreadyThere, Failed };
// Like replaceFile, but never replaces: when target exists (perhaps made a moment
// ago by another process) the existing file wins.
CreateOnce createFileOnce(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace store
