// The template catalogue's entities made from its readable source through the public
// calls: every folder and entry of the source becomes an entity below one directory.
#ifndef KI_TEMPLATE_BUILDER_HPP
#define KI_TEMPLATE_BUILDER_HPP

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ki_entity.h"

namespace tmpl {

// The root directory (named after the source) holding the made entities, or null
// when the source has no root. An entry whose shader, argument or entity kind cannot
// be made is left out and described in `missing`.
_KtEntity *build(const nlohmann::json &source, std::vector<std::string> &missing);

}  // namespace tmpl

#endif /* KI_TEMPLATE_BUILDER_HPP */
