// Component ownership: owned components are freed last created first, each one first told
// (BeforeDestruction) while it is still whole, then deleted. An entry leaves the list before
// it is freed, so code that runs during the freeing sees a consistent list.
#include "ui/component.h"

#include <algorithm>

namespace ui {

TComponent::TComponent(TComponent* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {}

TComponent::~TComponent() { DestroyComponents(); }

TComponent* TComponent::FindComponent(std::string_view name) const {
    for (const auto& component : owned_) {
        if (component->Name() == name) {
            return component.get();
        }
    }
    return nullptr;
}

void TComponent::FreeComponent(TComponent& component) {
    const auto found = std::find_if(owned_.begin(), owned_.end(),
                                    [&](const auto& owned) { return owned.get() == &component; });
    if (found == owned_.end()) {
        return;
    }
    std::unique_ptr<TComponent> freed = std::move(*found);
    owned_.erase(found);
    Free(std::move(freed));
}

void TComponent::DestroyComponents() {
    while (!owned_.empty()) {
        std::unique_ptr<TComponent> last = std::move(owned_.back());
        owned_.pop_back();
        Free(std::move(last));
    }
}

void TComponent::BeforeDestruction() { DestroyComponents(); }

void TComponent::Free(std::unique_ptr<TComponent> component) {
    component->destroying_ = true;
    component->BeforeDestruction();
    component.reset();
}

}  // namespace ui
