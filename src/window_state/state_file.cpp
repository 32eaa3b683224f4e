/*
 * Turns the placement file's text into a table and back, and puts that text on disk. Reading feeds
 * nlohmann's SAX events to TableReader, which tracks the table, one record per member, and each
 * known key's type, range and repetition. It stops the parse with a message at the first breach.
 * Writing builds the text by hand in FIELDS order so that read_table accepts what write_table
 * gives. replace_file runs its write, sync and rename through FileSteps, and load_table and
 * save_table add opening the file and creating its folder.
 */
#include "window_state/state_file.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "system/files.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestol::window_state {
namespace {

// ---- Reading ---------------------------------------------------------------------------------

enum class FieldType { Unsigned32, Signed32, Flag };

struct Field {
  std::string_view key;
  FieldType type;
};

// The record's keys in the order the file writes them.
constexpr std::array<Field, 10> FIELDS{{
    {"width", FieldType::Unsigned32},
    {"height", FieldType::Unsigned32},
    {"x", FieldType::Signed32},
    {"y", FieldType::Signed32},
    {"prev_x", FieldType::Signed32},
    {"prev_y", FieldType::Signed32},
    {"maximized", FieldType::Flag},
    {"visible", FieldType::Flag},
    {"decorated", FieldType::Flag},
    {"fullscreen", FieldType::Flag},
}};
// One bit per FIELDS entry, 1023 for ten; seen_ must equal it when a record closes.
constexpr uint32_t ALL_FIELDS = (1u << FIELDS.size()) - 1;

// The JSON parser's events for one scalar value.
struct Scalar {
  // Negative carries number_integer events, which nlohmann sends only for integers below zero;
  // NonNegative carries number_unsigned ones.
  enum class Kind { Null, Flag, Negative, NonNegative, Fraction, Text } kind;
  bool flag = false;
  int64_t negative = 0;
  uint64_t non_negative = 0;
};

// Indices 0–5 are the integer keys of FIELDS; scalar has already checked the range, so the casts
// keep the value exactly. Reordering FIELDS means renumbering both overloads.
void assign(PlacementRecord& record, size_t field, int64_t value) {
  switch (field) {
    case 0: record.width = uint32_t(value); break;
    case 1: record.height = uint32_t(value); break;
    case 2: record.x = int32_t(value); break;
    case 3: record.y = int32_t(value); break;
    case 4: record.prev_x = int32_t(value); break;
    case 5: record.prev_y = int32_t(value); break;
  }
}

void assign(PlacementRecord& record, size_t field, bool value) {
  switch (field) {
    case 6: record.maximized = value; break;
    case 7: record.visible = value; break;
    case 8: record.decorated = value; break;
    case 9: record.fullscreen = value; break;
  }
}

// Builds the table from the parser's events, one level at a time: the table object (depth 1),
// a record (depth 2), and the values of unknown keys, which are skipped however deep they go.
class TableReader {
 public:
  using json = nlohmann::json;

  bool null() { return scalar({Scalar::Kind::Null}); }
  bool boolean(bool value) { return scalar({Scalar::Kind::Flag, value}); }
  bool number_integer(json::number_integer_t value) {
    return scalar({Scalar::Kind::Negative, false, value});
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar({Scalar::Kind::NonNegative, false, 0, value});
  }
  // A fraction or exponent is the wrong type even for a whole value such as 640.0.
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar({Scalar::Kind::Fraction});
  }
  bool string(json::string_t&) { return scalar({Scalar::Kind::Text}); }
  bool binary(json::binary_t&) { return scalar({Scalar::Kind::Text}); }

  // Depth 0 opens the table and depth 1 a record, clearing the previous record's values and seen
  // bits. An object as a value fails for a known key and starts skipping for an unknown one.
  bool start_object(size_t) {
    if (skipping_ > 0) return ++skipping_, true;
    if (depth_ == 0) return depth_ = 1, true;
    if (depth_ == 1) {
      depth_ = 2;
      record_ = {};
      seen_ = 0;
      return true;
    }
    if (field_)
      return fail(fmt::format("\"{}\" of \"{}\" is not a {}", FIELDS[*field_].key, label_,
                              type_name(FIELDS[*field_].type)));
    skipping_ = 1;
    return true;
  }

  // Reports the first missing key in FIELDS order: a record lacking "y" and "fullscreen" fails
  // with has no "y".
  bool end_object() {
    if (skipping_ > 0) return --skipping_, true;
    if (depth_ == 2) {
      if (seen_ != ALL_FIELDS) {
        for (size_t i = 0; i < FIELDS.size(); ++i)
          if (!(seen_ & (1u << i)))
            return fail(fmt::format("the record \"{}\" has no \"{}\"", label_, FIELDS[i].key));
      }
      // A label given twice: the later record stands, as with any JSON object member.
      table_.insert_or_assign(label_, record_);
      depth_ = 1;
      return true;
    }
    depth_ = 0;
    return true;
  }

  bool start_array(size_t) {
    if (skipping_ > 0) return ++skipping_, true;
    // An array in place of the table or a record breaks the layout; inside a record it is handled
    // like an object value.
    if (depth_ < 2) return fail(not_record());
    if (field_)
      return fail(fmt::format("\"{}\" of \"{}\" is not a {}", FIELDS[*field_].key, label_,
                              type_name(FIELDS[*field_].type)));
    skipping_ = 1;
    return true;
  }

  // Reached only while skipping, since every array that is not skipped has either failed or set
  // skipping_ to 1.
  bool end_array() {
    --skipping_;
    return true;
  }

  // Within a record, field_ is cleared first, so the value of an unknown key is skipped instead of
  // landing in the previous key's field.
  bool key(json::string_t& key) {
    if (skipping_ > 0) return true;
    if (depth_ == 1) {
      label_ = key;
      return true;
    }
    field_.reset();
    for (size_t i = 0; i < FIELDS.size(); ++i) {
      if (FIELDS[i].key != key) continue;
      // A repeated key fails, unlike a repeated label, which replaces the earlier record.
      if (seen_ & (1u << i))
        return fail(fmt::format("the record \"{}\" has \"{}\" twice", label_, key));
      seen_ |= 1u << i;
      field_ = i;
    }
    return true;
  }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = fmt::format("not JSON at byte {}", position);
    return false;
  }

  const std::string& error() const { return error_; }
  PlacementTable take() { return std::move(table_); }

 private:
  static const char* type_name(FieldType type) {
    switch (type) {
      case FieldType::Unsigned32: return "32-bit unsigned integer";
      case FieldType::Signed32: return "32-bit signed integer";
      case FieldType::Flag: return "boolean";
    }
    return "";
  }

  std::string not_record() const {
    return depth_ == 0 ? std::string("the file does not hold an object")
                       : fmt::format("the member \"{}\" is not a record", label_);
  }

  bool scalar(const Scalar& value) {
    if (skipping_ > 0) return true;
    // A scalar where a record belongs: at depth 0 the text is not an object, at depth 1 a member
    // is not a record.
    if (depth_ < 2) return fail(not_record());
    if (!field_) return true;  // the value of a key that is not the record's
    const size_t field = *field_;
    const FieldType type = FIELDS[field].type;
    auto wrong = [&] {
      return fail(
          fmt::format("\"{}\" of \"{}\" is not a {}", FIELDS[field].key, label_, type_name(type)));
    };
    if (type == FieldType::Flag) {
      if (value.kind != Scalar::Kind::Flag) return wrong();
      assign(record_, field, value.flag);
      return true;
    }
    const int64_t low = type == FieldType::Signed32 ? std::numeric_limits<int32_t>::min() : 0;
    const int64_t high = type == FieldType::Signed32 ? std::numeric_limits<int32_t>::max()
                                                     : std::numeric_limits<uint32_t>::max();
    // Only the lower bound can be broken here; for Unsigned32 it is 0, so a width of -1 fails as
    // not a 32-bit unsigned integer.
    if (value.kind == Scalar::Kind::Negative) {
      if (value.negative < low) return wrong();
      assign(record_, field, value.negative);
      return true;
    }
    if (value.kind == Scalar::Kind::NonNegative) {
      // For Signed32, an x of 2147483648 is one past the limit and fails; for Unsigned32,
      // 4294967295 passes.
      if (value.non_negative > uint64_t(high)) return wrong();
      assign(record_, field, int64_t(value.non_negative));
      return true;
    }
    return wrong();
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // depth_ is 0 outside the table, 1 inside it and 2 inside a record; skipping_ counts how many
  // containers deep an unknown key's value goes, 0 when not skipping.
  int depth_ = 0;
  int skipping_ = 0;
  std::string label_;
  PlacementRecord record_;
  uint32_t seen_ = 0;
  std::optional<size_t> field_;
  PlacementTable table_;
  std::string error_;
};

// ---- Writing ---------------------------------------------------------------------------------

void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Escapes quotes, backslashes and control bytes so the label reads back unchanged; bytes above
  // 0x7F are copied as they are.
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// ---- Files -----------------------------------------------------------------------------------

// Makes a rename inside `folder` last through a power cut; where the system offers no way, the
// rename stands as the system keeps it.
void sync_folder([[maybe_unused]] const system::Path& folder) {
#ifndef _WIN32
  // A bare file name has an empty parent, which means the current folder. An fsync on the folder
  // makes the renamed entry durable, and a failure to open it is ignored.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

std::string describe(const std::error_code& error) { return error.message(); }

}  // namespace

std::expected<PlacementTable, std::string> read_table(std::string_view text) {
  TableReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  if (!parsed)
    return std::unexpected(reader.error().empty() ? std::string("not JSON") : reader.error());
  return reader.take();
}

// std::map keeps labels sorted, so equal tables give identical text; fmt writes the flags as true
// and false.
std::string write_table(const PlacementTable& table) {
  if (table.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [label, record] : table) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_string(out, label);
    out += fmt::format(
        ": {{\n"
        "    \"width\": {},\n"
        "    \"height\": {},\n"
        "    \"x\": {},\n"
        "    \"y\": {},\n"
        "    \"prev_x\": {},\n"
        "    \"prev_y\": {},\n"
        "    \"maximized\": {},\n"
        "    \"visible\": {},\n"
        "    \"decorated\": {},\n"
        "    \"fullscreen\": {}\n"
        "  }}",
        record.width, record.height, record.x, record.y, record.prev_x, record.prev_y,
        record.maximized, record.visible, record.decorated, record.fullscreen);
  }
  out += "\n}";
  return out;
}

FileSteps FileSteps::system() {
  return FileSteps{
      [](std::FILE* file, const char* data, size_t size) {
        return std::fwrite(data, 1, size, file);
      },
      [](std::FILE* file) {
        // fflush hands stdio's buffer to the system first; syncing without it could leave the last
        // bytes off the disk.
        if (std::fflush(file) != 0) return false;
#ifdef _WIN32
        return _commit(_fileno(file)) == 0;
#else
        return ::fsync(fileno(file)) == 0;
#endif
      },
      [](const system::Path& from, const system::Path& to, std::error_code& error) {
        system::rename_file(from, to, error);
      },
  };
}

std::expected<void, std::string> replace_file(const system::Path& target, std::string_view contents,
                                              const FileSteps& steps) {
  // The temporary sits beside the target with .tmp appended, so the rename stays inside one
  // folder.
  system::Path temporary = target;
  temporary += system::from_utf8(".tmp");
  std::FILE* file = system::open_file(temporary, "wb");
  if (!file) return std::unexpected(fmt::format("cannot create {}", system::utf8(temporary)));

  std::string failure;
  // Each step runs only when the one before succeeded. The file is closed in every case, and a
  // close error counts only when nothing failed earlier.
  if (steps.write(file, contents.data(), contents.size()) != contents.size())
    failure = fmt::format("cannot write {}", system::utf8(temporary));
  else if (!steps.sync(file))
    failure = fmt::format("cannot flush {} to disk", system::utf8(temporary));
  if (std::fclose(file) != 0 && failure.empty())
    failure = fmt::format("cannot close {}", system::utf8(temporary));

  // Only a successful rename touches the old file; syncing the folder afterwards keeps the rename
  // itself through a power cut.
  if (failure.empty()) {
    std::error_code error;
    steps.rename(temporary, target, error);
    if (!error) {
      sync_folder(target.parent_path());
      return {};
    }
    failure = fmt::format("cannot replace {}: {}", system::utf8(target), describe(error));
  }
  // Every failure removes the temporary, whatever that answers, and returns the first error.
  std::error_code ignored;
  system::remove_file(temporary, ignored);
  return std::unexpected(std::move(failure));
}

std::expected<PlacementTable, std::string> load_table(const system::Path& path) {
  std::FILE* file = system::open_file(path, "rb");
  if (!file) return std::unexpected(fmt::format("cannot open {}", system::utf8(path)));
  std::string text;
  std::array<char, 8192> buffer;
  size_t got = 0;
  // fread answers 0 both at end of file and on error; ferror tells the two apart after the loop.
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    text.append(buffer.data(), got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::unexpected(fmt::format("cannot read {}", system::utf8(path)));
  return read_table(text);
}

std::expected<void, std::string> save_table(const system::Path& path, const PlacementTable& table,
                                            const FileSteps& steps) {
  std::error_code error;
  // The folder must exist before the temporary file can be opened in it.
  system::create_directories(path.parent_path(), error);
  if (error)
    return std::unexpected(
        fmt::format("cannot create {}: {}", system::utf8(path.parent_path()), describe(error)));
  return replace_file(path, write_table(table), steps);
}

}  // namespace kestol::window_state
