#include "tools/fake_cloud/field_mask.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

class FieldMaskParser {
public:
    explicit FieldMaskParser(const QString& text)
        : m_text(text)
    {
    }

    bool parseList(FieldMask& into, bool nested)
    {
        for (;;) {
            skipSpaces();
            if (!parseItem(into))
                return false;
            skipSpaces();
            if (m_pos < m_text.size() && m_text[m_pos] == u',') {
                ++m_pos;
                continue;
            }
            if (nested)
                return m_pos < m_text.size() && m_text[m_pos] == u')';
            return m_pos == m_text.size();
        }
    }

    QString rest() const { return m_text.mid(m_pos); }

private:
    bool parseItem(FieldMask& into)
    {
        // A path a/b/c, then an optional (sub-list) applying to its last element.
        FieldMask* level = &into;
        std::shared_ptr<FieldMask>* slot = nullptr;
        for (;;) {
            const QString name = parseName();
            if (name.isEmpty())
                return false;
            if (name == QLatin1String("*")) {
                level->m_all = true;
                slot = nullptr;
            } else {
                slot = &level->m_children[name];
            }
            if (m_pos < m_text.size() && m_text[m_pos] == u'/') {
                ++m_pos;
                if (!slot)
                    return false;
                if (!*slot)
                    *slot = std::make_shared<FieldMask>();
                level = slot->get();
                continue;
            }
            break;
        }
        skipSpaces();
        if (m_pos < m_text.size() && m_text[m_pos] == u'(') {
            ++m_pos;
            if (!slot)
                return false;
            if (!*slot)
                *slot = std::make_shared<FieldMask>();
            if (!parseList(**slot, true))
                return false;
            ++m_pos; // ')'
        }
        return true;
    }

    QString parseName()
    {
        skipSpaces();
        const qsizetype start = m_pos;
        while (m_pos < m_text.size()
            && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_' || m_text[m_pos] == u'*'))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    void skipSpaces()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

std::optional<FieldMask> FieldMask::parse(const QString& text, QString& error)
{
    FieldMask mask;
    FieldMaskParser parser(text);
    if (!parser.parseList(mask, false)) {
        error = parser.rest().isEmpty() ? text : parser.rest();
        return std::nullopt;
    }
    return mask;
}

FieldMask FieldMask::all()
{
    FieldMask mask;
    mask.m_all = true;
    return mask;
}

QString FieldMask::unknownField(const FieldSchema& schema) const
{
    if (schema.open)
        return {};
    for (const auto& [name, child] : m_children) {
        if (!schema.names.contains(name))
            return name;
        const auto nested = schema.nested.find(name);
        if (child && nested != schema.nested.end()) {
            const QString unknown = child->unknownField(*nested->second);
            if (!unknown.isEmpty())
                return name + u'/' + unknown;
        }
    }
    return {};
}

QJsonObject FieldMask::apply(const QJsonObject& object) const
{
    if (m_all && m_children.empty())
        return object;
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto child = m_children.find(it.key());
        if (child == m_children.end()) {
            if (m_all)
                result.insert(it.key(), it.value());
            continue;
        }
        if (!child->second) {
            result.insert(it.key(), it.value());
        } else if (it.value().isObject()) {
            result.insert(it.key(), child->second->apply(it.value().toObject()));
        } else if (it.value().isArray()) {
            QJsonArray filtered;
            for (const QJsonValue& element : it.value().toArray())
                filtered.append(element.isObject() ? QJsonValue(child->second->apply(element.toObject())) : element);
            result.insert(it.key(), filtered);
        } else {
            result.insert(it.key(), it.value());
        }
    }
    return result;
}

} // namespace tarnwick::fakecloud
