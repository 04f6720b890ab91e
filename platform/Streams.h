// Byte streams: the abstract TStream, a growable TMemoryStream, a file-backed FileStream and
// a forward-only InputStream for pipes and other input that cannot seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

enum class SeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes and returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes count bytes and returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(std::int64_t pos) { Seek(pos, SeekOrigin::Beginning); }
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
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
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

enum class FileMode : unsigned {
  OpenRead = 0x0000,
  OpenWrite = 0x0001,
  OpenReadWrite = 0x0002,
  Create = 0xFF00,
};

// Opening errors raise EFOpenError / EFCreateError with the operating system's reason.
class FileStream : public TStream {
 public:
  FileStream(const std::string& fileName, FileMode mode);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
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
class InputStream : public TStream {
 public:
  // Opens fileName for reading; EFOpenError with the system's reason (a folder too).
  explicit InputStream(const std::string& fileName);
  // Reads fd, which stays open (standard input); name is what messages call it.
  InputStream(int fd, std::string name);
  ~InputStream() override;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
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
