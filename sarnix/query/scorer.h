#pragma once
// A document cursor that also scores its current document, and the
// down-casting helpers that let combinators recognise concrete scorer (and
// query) types and take them out of their boxes.

#include <memory>
#include <utility>

#include "sarnix/query/doc_set.h"

namespace sarnix {

class Scorer : public DocSet {
 public:
  // The score of the current document; valid only while the cursor stands on one.
  virtual float score() = 0;
};

using BoxedScorer = std::unique_ptr<Scorer>;

// The object as a T when its concrete type is T or derives from it, else null.
template <class T, class Base>
T* downcast(Base& object) {
  return dynamic_cast<T*>(&object);
}
template <class T, class Base>
const T* downcast(const Base& object) {
  return dynamic_cast<const T*>(&object);
}

// Takes the object out of `box` as a T when it is one (the box is then
// empty); otherwise returns null and leaves the box untouched.
template <class T, class Base>
std::unique_ptr<T> downcast_box(std::unique_ptr<Base>& box) {
  T* typed = box ? dynamic_cast<T*>(box.get()) : nullptr;
  if (typed == nullptr) return nullptr;
  box.release();
  return std::unique_ptr<T>(typed);
}

}  // namespace sarnix
