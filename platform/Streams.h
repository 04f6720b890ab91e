// Byte streams: the abstract TStream, a growable TMemoryStream, a file-backed TFileStream and
// a forward-only TInputStream for pipes and other input that cannot seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes and returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes count bytes and returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t newSize);

  // Exactly count bytes or EReadError ("Stream read error").
  void ReadBuffer(void* buffer, std::int64_t count);
  // Exactly count bytes or EWriteError.
  void WriteBuffer(const void* buffer, std::int64_t count);
  void WriteBuffer(std::span<const std::uint8_t> bytes) {
    WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Copies count bytes from source (all of it from its start when count is 0).
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  std::uint8_t ReadByte();
  void WriteByte(std::uint8_t b) { WriteBuffer(&b, 1); }
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t newSize) override;

  // The stream's bytes; valid until the next write or SetSize.
  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  std::span<const std::uint8_t> Bytes() const { return data_; }
  const std::vector<std::uint8_t>& Data() const { return data_; }
  // Hands the bytes over and leaves the stream empty.
  std::vector<std::uint8_t> Take();

  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

enum TFileMode : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFF00,
};

// Opening errors raise EFOpenError / EFCreateError with the operating system's reason.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, unsigned mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  // Pushes the written bytes to the disk (fsync); raises EWriteError when that fails.
  void Flush();
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  int fd_ = -1;
};

// Reads a file descriptor from start to end through a buffer: a pipe, standard input, a
// device or a plain file alike. It cannot seek, and its size is not known before its end, so
// Seek answers only where it stands and Size raises EStreamError.
class TInputStream : public TStream {
 public:
  // Opens fileName for reading; EFOpenError with the system's reason (a folder too).
  explicit TInputStream(const std::string& fileName);
  // Reads fd, which stays open (standard input); name is what messages call it.
  TInputStream(int fd, std::string name);
  ~TInputStream() override;
  TInputStream(const TInputStream&) = delete;
  TInputStream& operator=(const TInputStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Whether no byte is left; waits for the next byte of a pipe to tell.
  bool AtEnd();
  const std::string& Name() const { return name_; }

 private:
  bool Fill();

  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;    // next byte in buffer_
  std::size_t have_ = 0;  // bytes in buffer_
  std::int64_t position_ = 0;
};

}  // namespace kelvane
