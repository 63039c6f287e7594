#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pos {

/// How a scanned code was recognised.
enum class Symbology { Ean13, Ean8, Other };

/// A scanned code that passed validation. `is_valid` is true in every returned scan;
/// `country_of_origin` is set exactly when `symbology` is `Ean13`. For `Ean13` and
/// `Ean8`, `code` holds exactly the 13 or 8 ASCII digits. The country names are fixed
/// texts of the program, so the view never dangles (and a scan allocates nothing for it).
struct BarcodeScan {
  std::string code;
  Symbology symbology = Symbology::Other;
  bool is_valid = false;
  std::optional<std::string_view> country_of_origin;
};

/// Trims Unicode white space from both ends of `input` and classifies what remains by
/// its byte length: 13 ASCII digits are an EAN-13 (check digit verified, country from
/// the GS1 prefix), 8 ASCII digits an EAN-8 (check digit verified), any other non-empty
/// text is accepted as `Other` without a check. Fails with "Invalid barcode checksum:
/// {input}" (the untrimmed input) for a wrong check digit or an empty trimmed text.
Result<BarcodeScan> validate_barcode(std::string_view input);

}  // namespace pos
