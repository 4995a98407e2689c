// The engine-neutral layer's cursor over its render methods.
#ifndef KI_MY_RENDER_ITERATOR_HPP
#define KI_MY_RENDER_ITERATOR_HPP

#include "my_neutral.hpp"

// A cursor over the render methods, in the map's order.
class ovRenderManagerIterator {
 public:
  explicit ovRenderManagerIterator(ovRenderManager &m) : it_(m) {}
  ovRefPtr<ovRender> Begin() { return it_.Begin(); }
  ovRefPtr<ovRender> Next() { return it_.Next(); }
  bool End() { return it_.End(); }

 private:
  ovStringKeyMap<ovRefPtr<ovRender>>::ovIterator it_;
};

#endif /* KI_MY_RENDER_ITERATOR_HPP */
