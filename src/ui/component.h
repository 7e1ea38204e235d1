// The component base: a named object that owns other components and frees them, last created
// first, when it is freed itself. Ownership is a vector of unique_ptr in creation order; the
// order of destruction is part of the behaviour (the program's end depends on it), so it is
// spelled out in DestroyComponents rather than left to the vector's destructor.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

class TComponent {
  public:
    // `owner` only records who will own this object; the owner takes it with
    // InsertComponent (CreateComponent does both). The root (the application) has none.
    explicit TComponent(TComponent* owner, std::string name = {});
    // Frees the owned components that are still there, last created first.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    std::size_t ComponentCount() const { return owned_.size(); }
    TComponent& Components(std::size_t index) const { return *owned_[index]; }
    // The owned component called `name`, or nullptr.
    TComponent* FindComponent(std::string_view name) const;
    // True from the moment the owner starts to free this component.
    bool Destroying() const { return destroying_; }

    // Takes ownership of `component`, which becomes the last created.
    template <typename T>
    T& InsertComponent(std::unique_ptr<T> component) {
        static_assert(std::is_base_of_v<TComponent, T>);
        T& result = *component;
        owned_.push_back(std::move(component));
        return result;
    }

    // Makes a T(this, args...) owned by this component.
    template <typename T, typename... Args>
    T& CreateComponent(Args&&... args) {
        return InsertComponent(std::make_unique<T>(this, std::forward<Args>(args)...));
    }

    // Takes ownership of an object that is not a component (the archive component, say);
    // it is freed in the same order as the components.
    template <typename T>
    T& Own(std::unique_ptr<T> object);

    // Frees the owned `component` now (a no-op when this component does not own it).
    void FreeComponent(TComponent& component);
    // Frees every owned component, last created first. Components created while this runs
    // are freed too.
    void DestroyComponents();

  protected:
    // Runs while the object is still whole, just before it is deleted by its owner: the form
    // fires OnDestroy here. The base frees the owned components; overrides call it.
    virtual void BeforeDestruction();

  private:
    // BeforeDestruction, then delete.
    static void Free(std::unique_ptr<TComponent> component);

    TComponent* owner_;
    std::string name_;
    bool destroying_ = false;
    std::vector<std::unique_ptr<TComponent>> owned_;  // creation order
};

// Holds an object that is not a component for its owner (TComponent::Own).
template <typename T>
class TOwnedObject final : public TComponent {
  public:
    TOwnedObject(TComponent* owner, std::unique_ptr<T> object)
        : TComponent(owner), object_(std::move(object)) {}

  private:
    std::unique_ptr<T> object_;
};

template <typename T>
T& TComponent::Own(std::unique_ptr<T> object) {
    T& result = *object;
    InsertComponent(std::make_unique<TOwnedObject<T>>(this, std::move(object)));
    return result;
}

}  // namespace ui
