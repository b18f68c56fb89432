#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small routines shared by the archive cipher and clsBlowfish.
namespace modEncrypt {

// True when the file's size can be read; never raises.
bool FileIsPresent(const std::string& path);

// Value from bytes[offset..offset+3], most significant byte first. A position
// outside the array raises error 9 "Subscript out of range" and leaves value.
void GetLongBigEndian(std::int32_t& value, const std::vector<std::uint8_t>& bytes, std::int64_t offset);

// Stores value at bytes[offset..offset+3], most significant byte first; a
// position outside the array raises error 9 and changes nothing.
void PutLongBigEndian(std::int32_t value, std::vector<std::uint8_t>& bytes, std::int64_t offset);

// The low 32 bits of a + b: plain unsigned addition, no overflow error.
std::int32_t AddUnsigned32(std::int32_t a, std::int32_t b);

}  // namespace modEncrypt
