#pragma once
// The cloud command: the tracker-data text that hands a recognised target to
// the image tracker. One JSON object without white space, its members in a
// fixed order:
//   image form {"cloud":"add_image","cloud_image_path":..,"output_path":..,
//               "image_width":..,"cloud_name":..,"cloud_meta":..}
//     trains the image and saves its map at "output_path";
//   map form   {"cloud":"add_image","cloud_2dmap_path":..,"image_width":..,
//               "cloud_name":..,"cloud_meta":..}
//     loads a trained map.
// Texts are JSON strings with the standard escaping (quote, backslash and
// control bytes escaped, other UTF-8 kept); "image_width" is a number with
// six digits after the decimal point.
//
// Stateless; any thread.

#include <optional>
#include <string>

namespace orvexAR {

/// The image form. None when a text is not valid UTF-8 or the width is not
/// finite.
std::optional<std::string> cloudImageCommand(const std::string& imagePath,
                                             const std::string& outputPath, float imageWidth,
                                             const std::string& cloudName,
                                             const std::string& cloudMeta);

/// The map form; none as for cloudImageCommand.
std::optional<std::string> cloudMapCommand(const std::string& mapPath, float imageWidth,
                                           const std::string& cloudName,
                                           const std::string& cloudMeta);

/// `text` as a JSON string (quotes included); none when it is not valid UTF-8.
std::optional<std::string> jsonStringOf(const std::string& text);

/// `value` with six digits after the decimal point ("0.200000"); none when
/// it is not finite.
std::optional<std::string> sixDecimalsOf(float value);

}  // namespace orvexAR
