/*
 * Test doubles for the data layer's Notifier and TreeSink that append each call to public vectors,
 * so a test can read back the message boxes and tree rows the window would have shown. Neither
 * checks or filters anything it is given.
 */
#pragma once
// Records what the data layer asks the window to show.
#include <QString>
#include <vector>

#include "server/data/clients.h"
#include "server/data/texts.h"

namespace tw::test {

struct Box {
    QString title, text;
    tw::platform::BoxIcon icon;
};

class RecordingNotifier : public tw::server::Notifier {
public:
    void messageBox(const QString& title, const QString& text,
                    tw::platform::BoxIcon icon) override {
        boxes.push_back(Box{title, text, icon});
    }
    std::vector<Box> boxes;
};

struct TreeItem {
    QString caption;
    int level;
    bool operator==(const TreeItem&) const = default;
};

class RecordingTree : public tw::server::TreeSink {
public:
    // Clearing empties items and counts the clear, so items holds only the rows added since the
    // last clearTree, while clears tells how often the tree was rebuilt.
    void clearTree() override {
        ++clears;
        items.clear();
    }
    void addTreeItem(const QString& caption, int level) override {
        items.push_back(TreeItem{caption, level});
    }
    int clears = 0;
    std::vector<TreeItem> items;
};

}  // namespace tw::test
