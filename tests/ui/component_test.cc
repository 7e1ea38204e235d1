// Ownership of components: what an owner frees, in which order, and that each component is
// still whole when it is told it is going (BeforeDestruction, where a form fires OnDestroy).
#include "ui/component.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using ui::TComponent;

// A component that writes "before NAME" when told it is going and "free NAME" when deleted.
class TProbe : public TComponent {
  public:
    TProbe(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner, std::move(name)), log_(log) {}
    ~TProbe() override { log_.push_back("free " + Name()); }

  protected:
    void BeforeDestruction() override {
        log_.push_back("before " + Name());
        TComponent::BeforeDestruction();
    }

  private:
    std::vector<std::string>& log_;
};

// An object that is not a component.
struct TPlain {
    TPlain(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    ~TPlain() { log_.push_back("free " + name_); }
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Component, FreesOwnedLastCreatedFirst_ChildrenAfterTheirOwnerIsTold) {
    std::vector<std::string> log;
    {
        TComponent root(nullptr, "root");
        root.CreateComponent<TProbe>("a", log);
        auto& b = root.CreateComponent<TProbe>("b", log);
        b.CreateComponent<TProbe>("b1", log);
        b.CreateComponent<TProbe>("b2", log);
        root.Own(std::make_unique<TPlain>("plain", log));
        root.CreateComponent<TProbe>("c", log);
    }
    const std::vector<std::string> expected = {"before c",  "free c",   "free plain", "before b",
                                               "before b2", "free b2",  "before b1",  "free b1",
                                               "free b",    "before a", "free a"};
    EXPECT_EQ(log, expected);
}

TEST(Component, FreeComponent_FreesNowAndForgets) {
    std::vector<std::string> log;
    TComponent root(nullptr, "root");
    root.CreateComponent<TProbe>("a", log);
    auto& b = root.CreateComponent<TProbe>("b", log);
    ASSERT_EQ(root.FindComponent("b"), &b);

    root.FreeComponent(b);
    EXPECT_EQ(log, (std::vector<std::string>{"before b", "free b"}));
    EXPECT_EQ(root.ComponentCount(), 1u);
    EXPECT_EQ(root.FindComponent("b"), nullptr);
    EXPECT_EQ(&root.Components(0), root.FindComponent("a"));
}

TEST(Component, ComponentCreatedWhileFreeing_IsFreedToo) {
    std::vector<std::string> log;
    // A component that, when told it is going, gives its owner one more component.
    class TSpawner : public TComponent {
      public:
        TSpawner(TComponent* owner, std::vector<std::string>& log)
            : TComponent(owner, "spawner"), log_(log) {}

      protected:
        void BeforeDestruction() override {
            Owner()->CreateComponent<TProbe>("late", log_);
            TComponent::BeforeDestruction();
        }

      private:
        std::vector<std::string>& log_;
    };
    {
        TComponent root(nullptr, "root");
        root.CreateComponent<TProbe>("early", log);
        root.CreateComponent<TSpawner>(log);
        root.DestroyComponents();
        EXPECT_EQ(root.ComponentCount(), 0u);
    }
    EXPECT_EQ(log,
              (std::vector<std::string>{"before late", "free late", "before early", "free early"}));
}

}  // namespace
