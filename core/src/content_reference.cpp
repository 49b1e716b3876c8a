#include "tamsel/core/content_reference.hpp"

#include <array>

namespace tamsel::core {

namespace {

constexpr std::array<std::string_view, 5> kContentTypeTexts = {"daw_session", "audio_bounce", "midi", "stem",
                                                               "other"};

constexpr json::FieldSpec kStorageFields[] = {{"location", true}, {"local_path", true}, {"encrypted", true}};
constexpr json::RecordSpec kStorageSpec{"ContentStorage", kStorageFields, 3};

constexpr json::FieldSpec kRefFields[] = {
    {"ref_id", true},    {"content_type", true}, {"sha256_hash", true}, {"perceptual_fingerprint", false},
    {"byte_size", true}, {"storage", true},
};
constexpr json::RecordSpec kRefSpec{"ContentReference", kRefFields, 6};

}  // namespace

std::string_view content_type_text(ContentType type) {
  return kContentTypeTexts[static_cast<std::size_t>(type)];
}

std::optional<ContentType> content_type_from_text(std::string_view text) {
  const auto index = json::name_index(kContentTypeTexts, text);
  if (!index) return std::nullopt;
  return static_cast<ContentType>(*index);
}

bool read_content_type(json::Reader& r, ContentType& out) {
  return r.read_enum(kContentTypeTexts, out);
}

void ContentStorage::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("location");
  w.string(location);
  w.key("local_path");
  w.string(local_path);
  w.key("encrypted");
  w.boolean(encrypted);
  w.end_object();
}

bool ContentStorage::read_json(json::Reader& r, ContentStorage& out) {
  return r.read_record(kStorageSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.location);
      case 1:
        return r.read_string(out.local_path);
      default:
        return r.read_bool(out.encrypted);
    }
  });
}

void ContentReference::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("ref_id");
  w.string(ref_id);
  w.key("content_type");
  w.string(content_type_text(content_type));
  w.key("sha256_hash");
  w.string(sha256_hash);
  w.key("perceptual_fingerprint");
  w.optional_string(perceptual_fingerprint);
  w.key("byte_size");
  w.u64(byte_size);
  w.key("storage");
  storage.write_json(w);
  w.end_object();
}

bool ContentReference::read_json(json::Reader& r, ContentReference& out) {
  return r.read_record(kRefSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.ref_id);
      case 1:
        return read_content_type(r, out.content_type);
      case 2:
        return r.read_string(out.sha256_hash);
      case 3:
        return r.read_optional_string(out.perceptual_fingerprint);
      case 4:
        return r.read_u64(out.byte_size);
      default:
        return ContentStorage::read_json(r, out.storage);
    }
  });
}

bool ContentReference::read_list(json::Reader& r, std::vector<ContentReference>& out) {
  return r.read_list(out, [&r](ContentReference& c) { return read_json(r, c); });
}

}  // namespace tamsel::core
