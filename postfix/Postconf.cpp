#include "postfix/Postconf.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/files/FileLock.h"
#include "foundation/files/ScopedFileLock.h"
#include "foundation/process/Pipe.h"
#include "foundation/syslib/kill_seam.h"
#include "postfix/PostfixOutput.h"
#include "postfix/PostmapRun.h"

namespace halvo {
namespace mail {
namespace postfix {

using process::CommandSpec;
using process::Pipe;

namespace {

const char kPostconfPath[] = "/usr/sbin/postconf";
const char kWhiteSpace[] = " \t\n\v\f\r";

std::string strip(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

bool isElementSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// postconf reads an argument that begins with a dash as one of its options
// ("-c <dir>" would even choose another configuration), never as a name.
void refuseOptionName(const std::string& name)
{
    if (!name.empty() && name[0] == '-')
        throw PostfixConfigurationError("main.cf parameter name " + name + " begins with a dash");
}

void refuseLineBreaks(const std::string& name, const std::string& value)
{
    refuseOptionName(name);
    if (name.find_first_of("\r\n") != std::string::npos)
        throw PostfixConfigurationError("main.cf parameter name holds a line break");
    if (value.find_first_of("\r\n") != std::string::npos)
        throw PostfixConfigurationError("value of main.cf parameter " + name + " holds a line break");
}

// The object that holds main.cf's values while it exists.
DeferredMainCf* deferred = nullptr;

// Whether a change of main.cf runs: this process then holds the main.cf lock
// (or a DeferredMainCf stands for it), and the reads and writes inside
// belong to that change.
bool changing = false;

// The settings of the change that runs without a DeferredMainCf, in the
// order of their first setting, each with its last value: written together
// in one postconf run when the change is done.
std::vector<std::pair<std::string, std::string>>* pendingSettings = nullptr;

class PendingSettings {
public:
    PendingSettings() { pendingSettings = &settings_; }
    ~PendingSettings() { pendingSettings = nullptr; }
    PendingSettings(const PendingSettings&) = delete;
    PendingSettings& operator=(const PendingSettings&) = delete;

    const std::vector<std::pair<std::string, std::string>>& settings() const { return settings_; }

private:
    std::vector<std::pair<std::string, std::string>> settings_;
};

std::pair<std::string, std::string>* pendingSetting(const std::string& name)
{
    if (pendingSettings == nullptr)
        return nullptr;
    for (auto& setting : *pendingSettings)
        if (setting.first == name)
            return &setting;
    return nullptr;
}

class ChangeInProgress {
public:
    ChangeInProgress() { changing = true; }
    ~ChangeInProgress() { changing = false; }
    ChangeInProgress(const ChangeInProgress&) = delete;
    ChangeInProgress& operator=(const ChangeInProgress&) = delete;
};

std::string readParameter(const std::string& name, bool useDefault)
{
    refuseOptionName(name);
    Pipe pipe(useDefault ? CommandSpec(kPostconfPath, "-h", "-d", name) : CommandSpec(kPostconfPath, "-h", name));
    std::string output;
    std::string errors;
    pipe.stdoutMode = process::STREAM_PIPE;
    pipe.stdoutReader = process::makeStringCollector(output);
    detail::requireSuccess(detail::launchCollectingErrors(pipe, errors), errors);
    if (!output.empty())
        return strip(output);
    if (postfixOutputIsClean(errors, false))
        return std::string();
    throw PostfixConfigurationError(errors);
}

// The values of the names in one postconf run; false when it failed.
bool readParameters(const std::vector<std::string>& names, std::vector<std::pair<std::string, std::string>>& values)
{
    CommandSpec command(kPostconfPath);
    command.arguments.insert(command.arguments.end(), names.begin(), names.end());
    Pipe pipe(command);
    std::string output;
    std::string errors;
    pipe.stdoutMode = process::STREAM_PIPE;
    pipe.stdoutReader = process::makeStringCollector(output);
    try {
        if (detail::launchCollectingErrors(pipe, errors) != 0)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    values = parameterLines(output);
    return true;
}

// Runs postconf -e with every setting; the caller holds the main.cf lock.
// postconf appends the parameters that main.cf does not hold yet in the
// order of a hash table whose seed is random at each run, so that two runs
// from the same main.cf would write different files: NORANDOMIZE in its
// environment makes that order the same every time.
void writeParameters(const std::vector<std::string>& settings)
{
    CommandSpec command(kPostconfPath, "-e");
    command.arguments.insert(command.arguments.end(), settings.begin(), settings.end());
    std::vector<const char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "NORANDOMIZE=", 12) != 0)
            environment.push_back(*variable);
    environment.push_back("NORANDOMIZE=1");
    environment.push_back(nullptr);
    command.environment = environment.data();
    Pipe pipe(command);
    std::string errors;
    detail::requireSuccess(detail::launchCollectingErrors(pipe, errors), errors);
    kill_seam_point("HALVO_KILL_AFTER_MAIN_CF_WRITE");
}

}  // namespace

std::vector<std::string> listElements(const std::string& value)
{
    std::vector<std::string> elements(1);
    bool afterSeparator = false;
    for (char c : value) {
        if (!isElementSeparator(c)) {
            elements.back() += c;
            afterSeparator = false;
        } else if (!afterSeparator) {
            elements.emplace_back();
            afterSeparator = true;
        }
    }
    return elements;
}

std::vector<std::string> listEntries(const std::string& value)
{
    std::vector<std::string> entries;
    std::string::size_type start = 0;
    while (start <= value.size()) {
        std::string::size_type comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        const std::string entry = strip(value.substr(start, comma - start));
        if (!entry.empty())
            entries.push_back(entry);
        start = comma + 1;
    }
    return entries;
}

std::string joinList(const std::vector<std::string>& texts)
{
    std::string joined;
    for (std::vector<std::string>::size_type i = 0; i < texts.size(); ++i) {
        if (i != 0)
            joined += ", ";
        joined += texts[i];
    }
    return joined;
}

std::vector<std::pair<std::string, std::string>> parameterLines(const std::string& output)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::string::size_type start = 0;
    while (start < output.size()) {
        std::string::size_type end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const std::string::size_type equals = line.find(" =");
        if (equals != std::string::npos)
            lines.emplace_back(line.substr(0, equals), strip(line.substr(equals + 2)));
    }
    return lines;
}

std::string postconfGet(const std::string& name, bool useDefault)
{
    if (deferred != nullptr && !useDefault)
        return deferred->get(name);
    if (!useDefault)
        if (const auto* setting = pendingSetting(name))
            return strip(setting->second);
    return readParameter(name, useDefault);
}

void changeMainCf(const std::string& mainCf, const std::function<void()>& change)
{
    if (changing) {
        change();
        return;
    }
    if (deferred != nullptr) {
        deferred->apply(change);
        return;
    }
    std::optional<ScopedFileLock> lock;
    if (!MainCfHold::holds(mainCf))
        lock.emplace(mainCf);
    const ChangeInProgress inProgress;
    // All the change sets is written in one postconf run, which puts the
    // new main.cf in place by one rename: a change that fails or is killed
    // half-way leaves main.cf wholly as it was.
    const PendingSettings pending;
    change();
    std::vector<std::string> settings;
    for (const auto& setting : pending.settings())
        settings.push_back(setting.first + "=" + setting.second);
    if (!settings.empty())
        writeParameters(settings);
}

void postconfSet(const std::string& mainCf, const std::string& name, const std::string& value)
{
    refuseLineBreaks(name, value);
    if (!changing) {
        changeMainCf(mainCf, [mainCf, name, value] { postconfSet(mainCf, name, value); });
        return;
    }
    if (deferred != nullptr)
        deferred->set(name, value);
    else if (auto* setting = pendingSetting(name))
        setting->second = value;
    else
        pendingSettings->emplace_back(name, value);
}

void postconfGetList(const std::string& name, std::vector<std::string>& elements)
{
    elements = listElements(postconfGet(name, false));
}

void postconfSetList(const std::string& mainCf, const std::string& name, const std::vector<std::string>& elements)
{
    postconfSet(mainCf, name, joinList(elements));
}

void postconfAddListValue(const std::string& mainCf, const std::string& name, const std::string& value)
{
    changeMainCf(mainCf, [mainCf, name, value] {
        const std::string current = postconfGet(name, false);
        if (current.empty()) {
            postconfSet(mainCf, name, value);
            return;
        }
        // A value of several elements ("check_client_access hash:/path") is
        // there when they follow each other in that order.
        const std::vector<std::string> elements = listElements(current), wanted = listElements(value);
        if (std::search(elements.begin(), elements.end(), wanted.begin(), wanted.end()) != elements.end()) {
            // A mynetworks that still holds Postfix's computed default
            // becomes an explicit setting.
            if (name == "mynetworks")
                postconfSet(mainCf, name, current);
            return;
        }
        postconfSet(mainCf, name, current + ", " + value);
    });
}

void postconfRemoveListValue(const std::string& mainCf, const std::string& name, const std::string& value)
{
    changeMainCf(mainCf, [mainCf, name, value] {
        std::vector<std::string> elements;
        postconfGetList(name, elements);
        std::vector<std::string> kept;
        bool removed = false;
        for (const std::string& element : elements) {
            if (element.empty())
                continue;
            if (element == value)
                removed = true;
            else
                kept.push_back(element);
        }
        if (removed)
            postconfSetList(mainCf, name, kept);
    });
}

void postconfAddListPair(const std::string& mainCf, const std::string& name, const std::string& word,
                         const std::string& argument)
{
    changeMainCf(mainCf, [mainCf, name, word, argument] {
        const std::string current = postconfGet(name, false);
        const std::string entry = word + " " + argument;
        std::vector<std::string> entries;
        if (!current.empty()) {
            entries = listEntries(current);
            const std::string wanted = strip(entry);
            for (const std::string& existing : entries) {
                if (existing == wanted)
                    return;
            }
        }
        entries.push_back(entry);
        postconfSet(mainCf, name, joinList(entries));
    });
}

void mergeListParameter(const std::string& mainCf, const std::string& name, const std::string& marker,
                        const std::vector<std::string>& items)
{
    changeMainCf(mainCf, [mainCf, name, marker, items] {
        std::vector<std::string> entries;
        for (const std::string& entry : listEntries(postconfGet(name, false)))
            if (entry.find(marker) == std::string::npos)
                entries.push_back(entry);
        for (const std::string& item : items)
            if (!item.empty())
                entries.push_back(marker + " " + item);
        postconfSet(mainCf, name, joinList(entries));
    });
}

DeferredMainCf::DeferredMainCf(const std::vector<std::string>& names)
{
    if (deferred != nullptr)
        throw PostfixConfigurationError("main.cf changes are deferred already");
    // "postconf name..." prints "name = value" (or "name =") per known
    // name; an unknown one gives a warning and no line, so its value is
    // empty, as postconfGet reads it.
    readAll(names);
    deferred = this;
}

DeferredMainCf::~DeferredMainCf()
{
    deferred = nullptr;
}

void DeferredMainCf::readAll(const std::vector<std::string>& names)
{
    parameters_.clear();
    changedOrder_.clear();
    std::vector<std::pair<std::string, std::string>> values;
    if (names.empty() || !readParameters(names, values))
        return;
    for (const std::string& name : names)
        parameters_.push_back(Parameter{name, std::string(), false});
    for (const auto& line : values)
        if (Parameter* parameter = find(line.first))
            parameter->value = line.second;
}

DeferredMainCf::Parameter* DeferredMainCf::find(const std::string& name)
{
    for (Parameter& parameter : parameters_)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

std::string DeferredMainCf::get(const std::string& name)
{
    if (Parameter* parameter = find(name))
        return parameter->value;
    const std::string value = readParameter(name, false);
    parameters_.push_back(Parameter{name, value, false});
    return value;
}

void DeferredMainCf::set(const std::string& name, const std::string& value)
{
    Parameter* parameter = find(name);
    if (parameter == nullptr) {
        parameters_.push_back(Parameter{name, value, false});
        parameter = &parameters_.back();
    }
    parameter->value = value;
    if (!parameter->changed) {
        parameter->changed = true;
        changedOrder_.push_back(name);
    }
}

void DeferredMainCf::apply(const std::function<void()>& change)
{
    // A change that fails leaves the kept values as they were.
    const std::vector<Parameter> savedParameters = parameters_;
    const std::vector<std::string> savedOrder = changedOrder_;
    try {
        const ChangeInProgress inProgress;
        change();
    } catch (...) {
        parameters_ = savedParameters;
        changedOrder_ = savedOrder;
        throw;
    }
    changes_.push_back(change);
}

void DeferredMainCf::commit()
{
    if (changes_.empty())
        return;
    const std::string& mainCf = mainCfPath();
    std::optional<ScopedFileLock> lock;
    if (!MainCfHold::holds(mainCf))
        lock.emplace(mainCf);
    const ChangeInProgress inProgress;
    // main.cf as it is now: what other programs changed since the first
    // read stays, and every change is made again on top of it.
    std::vector<std::string> names;
    for (const Parameter& parameter : parameters_)
        names.push_back(parameter.name);
    readAll(names);
    for (const std::function<void()>& change : changes_)
        change();
    std::vector<std::string> settings;
    for (const std::string& name : changedOrder_)
        settings.push_back(name + "=" + find(name)->value);
    if (!settings.empty())
        writeParameters(settings);
    for (Parameter& parameter : parameters_)
        parameter.changed = false;
    changedOrder_.clear();
    changes_.clear();
}

namespace {

// The hold of main.cf's lock that this process has, if any.
const MainCfHold* mainCfHold = nullptr;

// The path of a new hold: a second one in this process would wait for the
// first for ever (flock locks of two descriptors conflict).
const std::string& notHeldYet(const std::string& mainCf)
{
    if (MainCfHold::holds(mainCf))
        throw PostfixConfigurationError("main.cf is held already");
    return mainCf;
}

}  // namespace

MainCfHold::MainCfHold(const std::string& mainCf) : path_(notHeldYet(mainCf)), owner_(::getpid()), lock_(mainCf)
{
    mainCfHold = this;
}

MainCfHold::~MainCfHold()
{
    if (mainCfHold == this)
        mainCfHold = nullptr;
}

bool MainCfHold::holds(const std::string& mainCf)
{
    return mainCfHold != nullptr && mainCfHold->owner_ == ::getpid() && mainCfHold->path_ == mainCf;
}

const std::string& mainCfPath()
{
    // Never destroyed: callers may hold the reference until the process ends.
    static std::string* path = nullptr;
    if (path != nullptr)
        return *path;

    std::string directory;
    try {
        directory = postconfGet("config_directory", false);
    } catch (const PostfixConfigurationError&) {
        directory = postconfGet("config_directory", true);
    }
    if (directory.empty())
        throw PostfixConfigurationError("unable to determine Postfix config_directory parameter");
    path = new std::string(directory + "/main.cf");
    return *path;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
