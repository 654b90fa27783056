/* Our tables in the shape of the wire records the client decodes. */
#ifndef JUMBRA_WIRE_H
#define JUMBRA_WIRE_H

#include <cstdint>
#include <vector>

#include "proxycom.h"

namespace jumbra {

/* The glyph mapping as one record, built once; its strings point into the
 * game's own tables. */
proxycb_get_glyph_mapping_res *wire_glyph_mapping();

/* Validity bits of every role/race/gender/alignment, laid out as the client
 * reads them: per word 32 / genders combinations, gender bits innermost. */
std::vector<uint32_t> valid_selection_masks();

/* Bytes a record takes on the wire. */
unsigned wire_size(dhext_xdr_codec codec, void *record);

} // namespace jumbra

#endif
