/*
 * Fuzz checks for the clients-list loader. checkClientsXml loads the raw input as a clients
 * document. checkClientsIni first converts the input from the old text form, formats the result
 * and loads that instead. Both hand the result to checkLoaded, which returns an empty string when
 * every rule holds and otherwise a text naming the rule broken. The loader fills a ClientsList and
 * reports each item to a CountingTree, and the two are compared. The accepted list is then copied
 * into a ClientTree to exercise checking and delivery-state propagation.
 */
#include <vector>

#include "fuzz/checks.h"
#include "server/data/client_tree.h"
#include "server/data/clients.h"
#include "server/data/clients_xml.h"

namespace tw::fuzz {

namespace {

// Smaller than the program's bounds, so that one input stays well inside the fuzzer's time
// limit; the bounds themselves are the same code.
server::ClientsLimits fuzzLimits() {
    // Starts from the default limits, so every bound except these two keeps its program value;
    // checkLoaded relies on this when it reads maxDepth from a default ClientsLimits.
    server::ClientsLimits l;
    l.maxItems = 70000;
    l.maxRangeAddresses = 65536;
    return l;
}

// Keeps only each added item's level, in call order; clearTree drops earlier items, so the vector
// holds just what the last fill produced.
class CountingTree : public server::TreeSink {
public:
    void clearTree() override { items.clear(); }
    void addTreeItem(const QString&, int level) override { items.push_back(level); }
    std::vector<int> items;
};

// A failed load must carry a message and leave list and tree empty. An accepted list needs the
// root first, each parent before its child and a folder, and each level its parent's plus one:
// root 0, folder at 1 under 0, client at 2 under 1.
std::string checkLoaded(const server::LoadResult& r, const server::ClientsList& list,
                        const CountingTree& tree) {
    if (r.failed()) {
        if (r.message.isEmpty()) return "a failed load without a message";
        if (!list.empty() || !tree.items.empty()) return "a failed load left records";
        return {};
    }
    if (list.empty()) return {};
    if (list.size() != tree.items.size()) return "tree and list differ in length";
    if (list.size() > fuzzLimits().maxItems) return "more records than the bound";
    if (list[0].parentIndex != -1 || list[0].level != 0 || !list[0].folder)
        return "the first record is not the root";
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto& rec = list[i];
        if (rec.parentIndex < 0 || static_cast<std::size_t>(rec.parentIndex) >= i)
            return "a parent that does not come before its child";
        if (!list[static_cast<std::size_t>(rec.parentIndex)].folder) return "a client as parent";
        if (rec.level != list[static_cast<std::size_t>(rec.parentIndex)].level + 1)
            return "a level that is not its parent's plus one";
        if (tree.items[i] != rec.level) return "a tree item at another level";
        if (rec.level > server::ClientsLimits{}.maxDepth + 1) return "nested beyond the bound";
    }
    // The tree logic runs over any list the load accepts.
    server::ClientTree t;
    // A copy, so the tree calls cannot change the list checked above; the index is rebuilt after
    // the records are replaced.
    t.records() = list;
    t.rebuildIndex();
    (void)t.checkSubtree(0, server::CheckMark::Checked);
    if (list.size() > 1 && !t.anyChecked()) return "checking the root checked nothing";
    const int last = static_cast<int>(list.size()) - 1;
    (void)t.updateUpwards(last, server::DeliveryState::Confirmed);
    if (list.size() > 1 && t.records()[0].deliveryState == server::DeliveryState::None &&
        !list[last].folder)
        return "a client's state did not reach the root";
    t.resetDeliveryStates();
    return {};
}

}  // namespace

std::string checkClientsXml(Bytes input) {
    const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
    server::InterfaceTexts texts;
    server::ClientsList list;
    CountingTree tree;
    const auto r = server::loadClientsDocument(bytes, list, &tree, texts, fuzzLimits());
    return checkLoaded(r, list, tree);
}

std::string checkClientsIni(Bytes input) {
    const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
    server::XmlElement root;
    // False means the input is not in the old form, which leaves nothing to check.
    if (!server::convertOldClientsText(bytes, root)) return {};
    const std::string document = server::formatClientsDocument(root);
    server::InterfaceTexts texts;
    texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    server::ClientsList list;
    CountingTree tree;
    const auto r = server::loadClientsDocument(document, list, &tree, texts, fuzzLimits());
    // The conversion writes keys only, which are never validated: the load may refuse the
    // document for its depth or size, but never for its form.
    if (r.failed() && r.message.contains(QStringLiteral("not well-formed")))
        return "the converted document does not parse";
    // Only refusals for depth or size are allowed here; any other message fails the check.
    if (r.failed() && !r.message.contains(QStringLiteral(" deeper than ")) &&
        !r.message.contains(QStringLiteral(" longer than ")) &&
        !r.message.contains(QStringLiteral(" larger than ")))
        return "the converted document is refused: " + r.message.toStdString();
    return checkLoaded(r, list, tree);
}

}  // namespace tw::fuzz
