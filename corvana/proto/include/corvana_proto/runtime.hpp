#pragma once

// Everything the generated records call: errors, the decode context, the readers and writers of
// the wire format, scalar kinds, the size cache and the member kinds of records.

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/error.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_proto/record.hpp"
#include "corvana_proto/scalar.hpp"
#include "corvana_proto/shared_bytes.hpp"
#include "corvana_proto/size_cache.hpp"
#include "corvana_proto/string_map.hpp"
#include "corvana_proto/wire.hpp"
