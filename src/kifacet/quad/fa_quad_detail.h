/*
 * fa_quad_detail.h - what the quad tree's files share beyond the interface: a
 * child quad of a parent's tree and levels, and giving a quad back.
 */
#ifndef KI_FA_QUAD_DETAIL_H
#define KI_FA_QUAD_DETAIL_H

#include "fa_quad.h"

namespace fa::quad {
/* A new quad of the parent's tree with the parent's levels; null without memory. */
KsQuad *child_of(KsQuad *parent);
void give_back_quad(KsQuad *quad);
}  // namespace fa::quad

#endif /* KI_FA_QUAD_DETAIL_H */
