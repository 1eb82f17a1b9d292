#include "postprocess/volume_names.h"

#include <cctype>
#include <cstdio>

namespace qel {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

unsigned to_number(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string padded(unsigned value, unsigned width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*u", static_cast<int>(width), value);
  return digits;
}

}  // namespace

VolumeName parse_volume_name(std::string_view file_name) {
  std::string lower(file_name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view name(lower);
  VolumeName v;
  const auto set = [&](VolumeScheme scheme, std::size_t suffix_size, unsigned index,
                       unsigned width) {
    v.scheme = scheme;
    v.base.assign(file_name.substr(0, file_name.size() - suffix_size));
    v.index = index;
    v.width = width;
    const std::string_view suffix = file_name.substr(file_name.size() - suffix_size);
    v.upper = false;
    for (char c : suffix) {
      if (std::isupper(static_cast<unsigned char>(c))) v.upper = true;
    }
  };
  // Numbers too long to be a volume count are names, not volume suffixes.
  constexpr std::size_t kMaxDigits = 5;

  if (ends_with(name, ".rar")) {
    const std::string_view stem = name.substr(0, name.size() - 4);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos && stem.substr(dot + 1, 4) == "part") {
      const std::string_view digits = stem.substr(dot + 5);
      if (all_digits(digits) && digits.size() <= kMaxDigits && to_number(digits) > 0) {
        set(VolumeScheme::rar_part, name.size() - dot, to_number(digits),
            static_cast<unsigned>(digits.size()));
        return v;
      }
    }
    set(VolumeScheme::rar_old, 4, 0, 0);
    return v;
  }
  if (ends_with(name, ".7z")) {
    set(VolumeScheme::seven_zip, 3, 0, 0);
    return v;
  }
  if (ends_with(name, ".zip")) {
    set(VolumeScheme::zip, 4, 0, 0);
    return v;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return v;
  const std::string_view ext = name.substr(dot + 1);
  // name.r00 .. name.r99, then name.s00 and on: the letter counts hundreds (up to y, as
  // name.z01 is a split zip).
  if (ext.size() == 3 && ext[0] >= 'r' && ext[0] <= 'y' && all_digits(ext.substr(1))) {
    set(VolumeScheme::rar_old, 4,
        static_cast<unsigned>(ext[0] - 'r') * 100 + to_number(ext.substr(1)) + 1, 2);
    return v;
  }
  if (ext.size() >= 3 && ext[0] == 'z' && all_digits(ext.substr(1)) &&
      ext.size() - 1 <= kMaxDigits && to_number(ext.substr(1)) > 0) {
    set(VolumeScheme::zip_split, ext.size() + 1, to_number(ext.substr(1)),
        static_cast<unsigned>(ext.size() - 1));
    return v;
  }
  if (all_digits(ext) && ext.size() >= 3 && ext.size() <= kMaxDigits && to_number(ext) > 0 &&
      ends_with(name.substr(0, dot), ".7z")) {
    set(VolumeScheme::seven_zip_split, ext.size() + 4, to_number(ext),
        static_cast<unsigned>(ext.size()));
    return v;
  }
  return v;
}

std::string volume_file_name(const VolumeName& like, unsigned index) {
  std::string suffix;
  switch (like.scheme) {
    case VolumeScheme::none:
      return like.base;
    case VolumeScheme::rar_part:
      suffix = ".part" + padded(index, like.width) + ".rar";
      break;
    case VolumeScheme::rar_old:
      if (index == 0) {
        suffix = ".rar";
      } else {
        suffix = ".";
        suffix += static_cast<char>('r' + (index - 1) / 100);
        suffix += padded((index - 1) % 100, 2);
      }
      break;
    case VolumeScheme::seven_zip:
      suffix = ".7z";
      break;
    case VolumeScheme::seven_zip_split:
      suffix = ".7z." + padded(index, like.width);
      break;
    case VolumeScheme::zip:
      suffix = ".zip";
      break;
    case VolumeScheme::zip_split:
      suffix = index == 0 ? ".zip" : ".z" + padded(index, like.width < 2 ? 2 : like.width);
      break;
  }
  if (like.upper) {
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return like.base + suffix;
}

}  // namespace qel
