#include "vt/width.hpp"

namespace vt::detail {

#include "width_table.inc"

}
