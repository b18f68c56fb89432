#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/BlowfishCore.h"

// Keyed Blowfish in cipher-block chaining over byte arrays, strings and
// files, in the .bf image layout (see cipher/BfImage.h). Keys and strings are
// bytes, passed through untouched.
//
// Every member raises its failures as AppError (foundation/ErrorIn.h) with
// number hex 80040000 or a file error, made at its edge from the failure
// value the .bf transforms (cipher/BfImage.h) return. No message carries the key. An
// instance that was never keyed refuses every operation, and a member entered
// again while one of its operations runs (from the PercentDone handler or the
// pump) is refused.
//
// Nothing in the program creates it: backup and restore encipher through the
// archive cipher (cipher/BfImage.h, the same .bf layout and block core). It
// is kept as a component and tested as one (tests/cipher).
class clsBlowfish {
 public:
  clsBlowfish();
  clsBlowfish(const clsBlowfish&) = delete;
  clsBlowfish& operator=(const clsBlowfish&) = delete;

  // The PercentDone event: whole percents 0 to 100, at most one per percent,
  // the last one 100.
  void OnPercentDone(std::function<void(std::int32_t Percent)> handler);
  // Called every 64 KiB of a long operation so the caller's windows stay
  // alive; none by default.
  void SetPump(std::function<void()> pump);

  // A non-empty Key argument first sets the Key property; an empty one keeps
  // the key in force.
  void EncryptByte(std::vector<std::uint8_t>& ByteArray, std::string_view Key);
  std::string EncryptString(std::string_view Text, std::string_view Key);
  std::string DecryptString(std::string_view Text, std::string_view Key);
  void EncryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key);
  void DecryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key);
  // On a size-descriptor failure the array is left as it was.
  void DecryptByte(std::vector<std::uint8_t>& ByteArray, std::string_view Key);

  // Schedules a key (the Key property, set only). The same key again changes
  // nothing; another key starts from the initial tables. "" is refused
  // before anything changes.
  void Key(std::string_view key);

 private:
  class BusyGuard;
  class Progress;

  void setKey(std::string_view key);
  void useKey(std::string_view key);
  void encryptBytes(std::vector<std::uint8_t>& bytes);
  void decryptBytes(std::vector<std::uint8_t>& bytes);

  blowfish::Tables m_tables;
  std::string m_key;
  bool m_keyed = false;
  bool m_busy = false;
  std::function<void(std::int32_t)> m_percentDone;
  std::function<void()> m_pump;
};
