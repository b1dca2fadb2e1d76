#ifndef VELA_NUMBERINGPOLICY_H
#define VELA_NUMBERINGPOLICY_H

// Instance numbers for component names: a factory asks its policy for the
// number of each instance it creates ("0" for the first) and tells it of
// each instance it destroys. Each factory has its own policy, so numbering
// runs separately per component type.

#include <vela/Export.h>

#include <string>
#include <vector>

class VELA_API NumberingPolicy
{
public:
  // Thrown when the policy holds no number for an object.
  struct ObjectNotFound
  {
  };

  virtual ~NumberingPolicy();
  // The number of the new object, as decimal text.
  virtual std::string onCreate(void* obj) = 0;
  // Frees the object's number; throws ObjectNotFound when it has none.
  virtual void onDelete(void* obj) = 0;
};

// The lowest number that no live instance holds, so numbers freed by deleted
// instances are reused. Takes no lock: its factory is the only caller.
class VELA_API DefaultNumberingPolicy : public NumberingPolicy
{
public:
  std::string onCreate(void* obj) override;
  void onDelete(void* obj) override;

protected:
  // The index of the first slot holding obj; throws ObjectNotFound.
  long int find(void* obj);

private:
  // Slot i holds the object numbered i, or null when i is free. Slots are
  // never removed: the vector grows to the most instances alive at once.
  std::vector<void*> m_objects;
};

#endif
