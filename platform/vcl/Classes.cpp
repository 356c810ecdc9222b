// The object and component bases, the pointer list and the class registry.

#include "../Vcl.h"

#include <algorithm>
#include <map>
#include <string>

// Ties each component's lifetime to its owner's and keeps the table of classes that can be created
// by name. A component joins its owner's list when constructed and leaves it when destroyed, so
// deleting an owner deletes everything below it.
int TList::Add(void* Item) {
    FItems.push_back(Item);
    return Count() - 1;
}

void* TList::Get(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FItems[static_cast<std::size_t>(Index)];
}

void TList::Clear() {
    FItems.clear();
    FItems.shrink_to_fit();
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner != nullptr)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go last first; each one leaves this list as it goes.
    while (!FComponents.empty()) {
        TComponent* owned = FComponents.back();
        // With its owner cleared, the child's destructor does not search the list that this loop
        // is emptying.
        owned->FOwner = nullptr;
        FComponents.pop_back();
        delete owned;
    }
    if (FOwner != nullptr) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

namespace {

std::map<std::string, TComponentClass>& ClassRegistry() {
    // Built on the first call, so registrations made during static initialization in other files
    // find it ready.
    static std::map<std::string, TComponentClass> registry;
    return registry;
}

} // namespace

void RegisterClass(const TComponentClass& Class) {
    ClassRegistry()[Class.ClassName] = Class;
}

const TComponentClass* FindClass(const std::string& ClassName) {
    auto& registry = ClassRegistry();
    auto found = registry.find(ClassName);
    return found == registry.end() ? nullptr : &found->second;
}
