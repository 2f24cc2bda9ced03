// The failure value of a daemon call and its one-line text form.
#pragma once
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

enum class GrpcCode : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "Ok", "Cancelled", ... "Unauthenticated".
const char* grpc_code_word(GrpcCode c);

// Header map of a call: lower-case names, byte-string values, entries in
// order; a name with several values has one entry per value.
struct MetadataEntry {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct MetadataMap {
  std::vector<MetadataEntry> headers;

  bool empty() const { return headers.empty(); }
  void add(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value), false});
  }
  // First value under `name`, or nullptr.
  const std::string* find(const std::string& name) const;
  // For every name that `other` holds, its values replace ours (at the place of
  // our first entry of that name); names we lack are appended after ours.
  void merge(const MetadataMap& other);
};

struct GrpcStatus {
  GrpcCode code = GrpcCode::Unknown;
  std::string message;
  std::string details;  // raw bytes
  MetadataMap metadata;

  // "status: {}, message: {}, details: {}, metadata: {}"
  std::string text() const;
};

inline GrpcStatus grpc_status(GrpcCode code, std::string message) {
  GrpcStatus s;
  s.code = code;
  s.message = std::move(message);
  return s;
}

// The message text as the status text writes it, quotes included.
std::string escape_status_message(const std::string& message);
// The metadata as the status text writes it.
std::string render_metadata(const MetadataMap& m);

// A call's outcome: the reply, or a gRPC status.
template <class T>
class GrpcResult {
 public:
  GrpcResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  GrpcResult(GrpcStatus s) : v_(std::in_place_index<1>, std::move(s)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const GrpcStatus& status() const { return std::get<1>(v_); }

 private:
  std::variant<T, GrpcStatus> v_;
};

}  // namespace velmora
