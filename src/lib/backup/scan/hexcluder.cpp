#include "hexcluder.h"

#include "pathcase.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QStringMatcher>
#include <QVarLengthArray>

#include <QVector>
#include <algorithm>

namespace {

// Names the system itself or other programs leave in folders. Thumbs.db is
// written by Windows in any case, so these compare without case. A download
// of our own in progress (a restore into a backup folder) is no file to back
// up: it goes when it is placed, which would read as a delete.
bool isBuiltInName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringRef name = path.midRef(slash + 1);
    return name.compare(QLatin1String("thumbs.db"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String(".DS_Store"), Qt::CaseInsensitive) == 0
        || name.endsWith(QLatin1String(".crdownload"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".harvoboxdownload"));
}

bool isDrivePath(const QString &text)
{
    return text.size() >= 3 && text.at(0).isLetter() && text.at(0).unicode() < 128
        && text.at(1) == QLatin1Char(':') && text.at(2) == QLatin1Char('/');
}

} // namespace

class HExcluderPrivate
{
public:
    struct PatternComponent
    {
        enum Kind { Empty = 0, Stars = 1, Wildcard = 2, Literal = 3 };
        int kind = Empty;
        QString text;
        QString literal;
        int stars = 0;
        // The text between its stars, for components that need every piece.
        QStringList pieces;
    };

    struct Pattern
    {
        QString text;
        bool wildcard = false;
        QVector<std::shared_ptr<PatternComponent>> components;
        QString firstLiteral;
        int firstLiteralIndex = -1;
        bool noLiteral = false;
        bool valid = false;
        bool absolute = false;
        // Index of its first literal among the excluder's literals, -1 without one.
        int literalSlot = -1;
    };

    // What the patterns ask of one path, each worked out at most once: many
    // patterns share their first literal ("*/iPhoto Library/...").
    struct PathFacts
    {
        explicit PathFacts(const QString &path, int literals)
            : path(path)
            , found(literals)
        {
            std::fill(found.begin(), found.end(), -1);
        }
        int parts()
        {
            if (partCount < 0)
                partCount = path.count(QLatin1Char('/')) + 1;
            return partCount;
        }
        const QString &path;
        int partCount = -1;
        QVarLengthArray<signed char, 32> found; // per literal: -1 not yet looked for
        // Where a literal not found yet may still be: after the folder part.
        int from = 0;
    };

    static std::shared_ptr<PatternComponent> compileComponent(const QString &text);
    static std::unique_ptr<Pattern> compile(const QString &text);
    int match(const Pattern &pattern, PathFacts &facts) const;
    bool containsLiteral(int slot, PathFacts &facts) const;
    // Gives every pattern its literal's slot, after a pattern came or went.
    void indexLiterals();
    // Fills in what the path's folder part holds, the part before nameStart.
    void useFolder(PathFacts &facts, int nameStart);

    QHash<QString, std::shared_ptr<Pattern>> patterns;
    // The patterns in the hash's order, for the walk every path takes.
    QVector<const Pattern *> walk;
    QVector<QStringMatcher> literals;
    // The folder part of the paths last asked about with one, and which
    // literals it holds: a folder's entries share it, and no literal holds a
    // '/', so each is looked for in their names alone.
    QString folderPrefix;
    QVarLengthArray<signed char, 32> folderFound;
    int folderSlashes = 0;
};

void HExcluderPrivate::useFolder(PathFacts &facts, int nameStart)
{
    const QStringView prefix = QStringView(facts.path).left(nameStart);
    if (folderPrefix.isNull() || prefix != QStringView(folderPrefix)) {
        folderPrefix = prefix.toString();
        folderFound.resize(literals.size());
        for (int slot = 0; slot < literals.size(); ++slot)
            folderFound[slot] = literals.at(slot).indexIn(folderPrefix) >= 0 ? 1 : 0;
        folderSlashes = folderPrefix.count(QLatin1Char('/'));
    }
    for (int slot = 0; slot < literals.size(); ++slot) {
        if (folderFound[slot] == 1)
            facts.found[slot] = 1;
    }
    facts.from = nameStart;
    facts.partCount = folderSlashes + 1;
}

void HExcluderPrivate::indexLiterals()
{
    literals.clear();
    walk.clear();
    folderPrefix = QString();
    QHash<QString, int> slotOf;
    for (const auto &pattern : qAsConst(patterns)) {
        walk.append(pattern.get());
        pattern->literalSlot = -1;
        if (pattern->absolute || pattern->noLiteral)
            continue;
        auto slot = slotOf.constFind(pattern->firstLiteral);
        if (slot == slotOf.cend()) {
            slot = slotOf.insert(pattern->firstLiteral, literals.size());
            literals.append(QStringMatcher(pattern->firstLiteral, platform::pathCaseSensitivity()));
        }
        pattern->literalSlot = slot.value();
    }
}

bool HExcluderPrivate::containsLiteral(int slot, PathFacts &facts) const
{
    signed char &found = facts.found[slot];
    if (found < 0)
        found = literals.at(slot).indexIn(facts.path, facts.from) >= 0 ? 1 : 0;
    return found == 1;
}

std::shared_ptr<HExcluderPrivate::PatternComponent> HExcluderPrivate::compileComponent(const QString &text)
{
    static const QRegularExpression starsOnly(QStringLiteral("^\\*+$"));
    auto component = std::make_shared<PatternComponent>();
    if (text.isEmpty())
        return component;
    component->text = text;
    component->stars = text.count(QLatin1Char('*'));
    if (component->stars == 0) {
        component->kind = PatternComponent::Literal;
        component->literal = text;
    } else if (starsOnly.match(text).hasMatch()) {
        component->kind = PatternComponent::Stars;
    } else {
        component->kind = PatternComponent::Wildcard;
        component->pieces = text.split(QLatin1Char('*'), Qt::SkipEmptyParts);
        const int firstStar = text.indexOf(QLatin1Char('*'));
        if (firstStar > 0)
            component->literal = text.left(firstStar);
        else if (!component->pieces.isEmpty())
            component->literal = component->pieces.first();
    }
    return component;
}

std::unique_ptr<HExcluderPrivate::Pattern> HExcluderPrivate::compile(const QString &text)
{
    auto pattern = std::make_unique<Pattern>();
    pattern->text = text;
    int leading = 0;
    while (leading < text.size() && text.at(leading) == QLatin1Char('/'))
        ++leading;
    const QStringList parts = text.split(QLatin1Char('/')).mid(leading);
    for (const QString &part : parts) {
        if (part.contains(QLatin1Char('*')))
            pattern->wildcard = true;
        auto component = compileComponent(part);
        if (component->kind == PatternComponent::Empty)
            return pattern;
        if (pattern->firstLiteralIndex < 0
            && (component->kind == PatternComponent::Wildcard
                || component->kind == PatternComponent::Literal)) {
            pattern->firstLiteral = component->literal;
            pattern->firstLiteralIndex = pattern->components.size();
        }
        pattern->components.append(component);
    }
    if (pattern->components.isEmpty())
        return pattern;
    pattern->noLiteral = pattern->firstLiteralIndex < 0;
    // A drive path is as absolute as a rooted one: read as relative, "C:/Windows"
    // would also exclude "C:/Users/x/Windows".
    pattern->absolute = !pattern->wildcard && (text.startsWith(QLatin1Char('/')) || isDrivePath(text));
    pattern->valid = true;
    return pattern;
}

int HExcluderPrivate::match(const Pattern &pattern, PathFacts &facts) const
{
    const QString &path = facts.path;
    const Qt::CaseSensitivity cs = platform::pathCaseSensitivity();
    if (pattern.absolute) {
        if (!path.startsWith(pattern.text, cs))
            return HExcluder::NotExcluded;
        if (path.size() == pattern.text.size())
            return HExcluder::AbsoluteExact;
        return path.at(pattern.text.size()) == QLatin1Char('/') ? HExcluder::BelowOrSuffix
                                                                : HExcluder::NotExcluded;
    }

    // Every path is tested against every pattern: its parts are walked in
    // place, never split into a list.
    if (facts.parts() < pattern.components.size())
        return HExcluder::NotExcluded;
    if (pattern.noLiteral)
        return HExcluder::Relative;
    if (!containsLiteral(pattern.literalSlot, facts))
        return HExcluder::NotExcluded;

    int current = pattern.firstLiteralIndex;
    int begin = 0;
    while (begin <= path.size()) {
        int end = path.indexOf(QLatin1Char('/'), begin);
        if (end < 0)
            end = path.size();
        const QStringRef part = path.midRef(begin, end - begin);
        begin = end + 1;
        const PatternComponent &c = *pattern.components.at(current);
        bool suffixMatch = false;
        if (c.kind == PatternComponent::Stars) {
            // consumes the part whatever it holds
        } else if (!part.contains(c.literal, cs)) {
            continue;
        } else if (c.kind == PatternComponent::Literal) {
            if (part.compare(c.text, cs) != 0)
                return HExcluder::NotExcluded;
        } else {
            const int at = part.indexOf(c.literal, 0, cs);
            if (at > 0 && c.stars == 1) {
                if (!part.endsWith(c.literal, cs))
                    return HExcluder::NotExcluded;
                suffixMatch = true;
            } else {
                for (const QString &piece : c.pieces) {
                    if (!part.contains(piece, cs))
                        return HExcluder::NotExcluded;
                }
            }
        }
        if (++current == pattern.components.size()) {
            if (c.kind == PatternComponent::Stars)
                qDebug().noquote() << "ExludedByPatternWc" << pattern.text << path;
            return suffixMatch ? HExcluder::BelowOrSuffix : HExcluder::Relative;
        }
    }
    return HExcluder::NotExcluded;
}

HExcluder::HExcluder()
    : d(std::make_unique<HExcluderPrivate>())
{
}

HExcluder::~HExcluder() = default;

void HExcluder::add(const QString &pattern)
{
    std::shared_ptr<HExcluderPrivate::Pattern> compiled = HExcluderPrivate::compile(pattern);
    if (compiled->valid) {
        d->patterns.insert(pattern, compiled);
        d->indexLiterals();
    }
}

void HExcluder::remove(const QString &pattern)
{
    if (d->patterns.remove(pattern) > 0)
        d->indexLiterals();
}

int HExcluder::matchState(const QString &path) const
{
    return matchState(path, 0);
}

int HExcluder::matchState(const QString &path, int nameStart) const
{
    if (isBuiltInName(path))
        return BuiltInName;
    HExcluderPrivate::PathFacts facts(path, d->literals.size());
    if (nameStart > 0)
        d->useFolder(facts, nameStart);
    for (const HExcluderPrivate::Pattern *pattern : qAsConst(d->walk)) {
        const int result = d->match(*pattern, facts);
        if (result != NotExcluded)
            return result;
    }
    return NotExcluded;
}

bool HExcluder::isExcluded(const QString &path, int nameStart) const
{
    return matchState(path, nameStart) != NotExcluded;
}

QString HExcluder::matchingPattern(const QString &path) const
{
    if (isBuiltInName(path))
        return QString();
    HExcluderPrivate::PathFacts facts(path, d->literals.size());
    for (const HExcluderPrivate::Pattern *pattern : qAsConst(d->walk)) {
        if (d->match(*pattern, facts) != NotExcluded)
            return pattern->text;
    }
    return QString();
}

QStringList HExcluder::absolutePatterns() const
{
    QStringList result;
    for (auto it = d->patterns.cbegin(); it != d->patterns.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('/')))
            result.append(it.key());
    }
    return result;
}

bool HExcluder::isEmpty() const
{
    return d->patterns.isEmpty();
}

void HExcluder::registerMetaType()
{
    qRegisterMetaType<HExcluder::HExcludes>("HExcluder::HExcludes");
}
