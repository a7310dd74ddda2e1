#include "Effects.h"
#include "Foley.h"
namespace fx {
std::span<const Recipe> HumorRecipes() { return {}; }
}
