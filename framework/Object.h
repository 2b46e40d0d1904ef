// The root object class and the persistent class with Assign.
#pragma once

#include <functional>
#include <string>
#include <typeinfo>

namespace skfw {

class TObject;

// An event that carries only its sender. Handlers are tested for being set before each call.
using TNotifyEvent = std::function<void(TObject* sender)>;

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    // The unqualified class name of the object's dynamic type ("TSkComm").
    std::string ClassName() const;
};

// Unqualified class name of a type, as ClassName() reports it.
std::string ClassNameOf(const std::type_info& type);

// A persistent object copies the state of another one with Assign.
class TPersistent : public TObject {
  public:
    // Copies `source` into this object. The default asks the source to assign itself to this
    // object (AssignTo); when neither side knows the other's class, raises EConvertError with
    // "Cannot assign a <source class> to a <this class>." ("nil" for a null source).
    virtual void Assign(const TPersistent* source);

  protected:
    virtual void AssignTo(TPersistent* dest) const;

  private:
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace skfw
