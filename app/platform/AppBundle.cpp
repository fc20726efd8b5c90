/*
 * Finds the app's bundle folder from the running executable and reads single string entries from
 * its Info.plist, parsing the file again on every lookup.
 */
#include "AppBundle.h"

AppBundle::AppBundle(juce::File bundleRoot)
    : root(std::move(bundleRoot))
{
}

AppBundle AppBundle::mainBundle()
{
    const auto executableFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    const auto contents = executableFolder.getParentDirectory();
    // Only an executable two levels inside, in Contents/MacOS, counts as bundled, so the root is
    // the folder holding Contents.
    if (executableFolder.getFileName() == "MacOS" && contents.getFileName() == "Contents")
        return AppBundle(contents.getParentDirectory());
    return AppBundle(executableFolder);
}

juce::String AppBundle::infoDictionaryValue(const juce::String& key) const
{
    const auto plist = juce::parseXML(root.getChildFile("Contents/Info.plist"));
    if (plist == nullptr)
        return {};
    const auto* dictionary = plist->getChildByName("dict");
    if (dictionary == nullptr)
        return {};
    // A dictionary alternates <key> elements with their values.
    for (auto* entry = dictionary->getFirstChildElement(); entry != nullptr; entry = entry->getNextElement())
    {
        // The first matching key wins; its value is the next element, and a value that is not a
        // string, such as an integer, gives empty.
        if (!entry->hasTagName("key") || entry->getAllSubText() != key)
            continue;
        const auto* value = entry->getNextElement();
        return value != nullptr && value->hasTagName("string") ? value->getAllSubText() : juce::String();
    }
    return {};
}
