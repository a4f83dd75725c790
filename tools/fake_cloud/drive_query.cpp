#include "tools/fake_cloud/drive_query.h"

#include "tools/fake_cloud/clock.h"

#include <vector>

namespace tarnwick::fakecloud {

struct DriveQuery::Node {
    enum class Kind { And, Or, Not, Compare, InParents, Has };
    Kind kind = Kind::Compare;
    std::shared_ptr<const Node> left;
    std::shared_ptr<const Node> right;
    QString field; // Compare: name, mimeType, …; Has: appProperties or properties
    QString op; // "=", "!=", "<", "<=", ">", ">=", "contains"
    QString text; // string operand; InParents: the parent id; Has: key
    QString value; // Has: value
    bool boolean = false;
    bool isBoolean = false;
};

namespace {

using Node = DriveQuery::Node;

struct Token {
    enum class Type { Word, String, Operator, Open, Close, BraceOpen, BraceClose, End };
    Type type = Type::End;
    QString text;
};

class Lexer {
public:
    explicit Lexer(const QString& text)
        : m_text(text)
    {
    }

    bool tokenize(std::vector<Token>& tokens, QString& error)
    {
        while (true) {
            while (m_pos < m_text.size() && m_text[m_pos].isSpace())
                ++m_pos;
            if (m_pos >= m_text.size())
                break;
            const QChar c = m_text[m_pos];
            if (c == u'\'') {
                QString literal;
                if (!readString(literal, error))
                    return false;
                tokens.push_back({ Token::Type::String, literal });
            } else if (c == u'(' || c == u')' || c == u'{' || c == u'}') {
                tokens.push_back({ c == u'(' ? Token::Type::Open
                        : c == u')'          ? Token::Type::Close
                        : c == u'{'          ? Token::Type::BraceOpen
                                             : Token::Type::BraceClose,
                    QString(c) });
                ++m_pos;
            } else if (c == u'=' || c == u'!' || c == u'<' || c == u'>') {
                QString op(c);
                ++m_pos;
                if (m_pos < m_text.size() && m_text[m_pos] == u'=') {
                    op.append(u'=');
                    ++m_pos;
                }
                if (op == QLatin1String("!")) {
                    error = QStringLiteral("'!' must be followed by '='");
                    return false;
                }
                tokens.push_back({ Token::Type::Operator, op });
            } else if (c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'-' || c == u':') {
                const qsizetype start = m_pos;
                while (m_pos < m_text.size()
                    && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_' || m_text[m_pos] == u'.'
                        || m_text[m_pos] == u'-' || m_text[m_pos] == u':'))
                    ++m_pos;
                tokens.push_back({ Token::Type::Word, m_text.mid(start, m_pos - start) });
            } else {
                error = QStringLiteral("unexpected character '%1'").arg(c);
                return false;
            }
        }
        tokens.push_back({ Token::Type::End, {} });
        return true;
    }

private:
    bool readString(QString& literal, QString& error)
    {
        ++m_pos; // opening quote
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == u'\'')
                return true;
            if (c == u'\\') {
                if (m_pos >= m_text.size()) {
                    error = QStringLiteral("unterminated escape");
                    return false;
                }
                const QChar escaped = m_text[m_pos++];
                if (escaped != u'\'' && escaped != u'\\') {
                    error = QStringLiteral("invalid escape \\%1 (only \\' and \\\\ are allowed)").arg(escaped);
                    return false;
                }
                literal.append(escaped);
                continue;
            }
            literal.append(c);
        }
        error = QStringLiteral("unterminated string");
        return false;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

bool isKeyword(const Token& token, const char* keyword)
{
    return token.type == Token::Type::Word && token.text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

class Parser {
public:
    Parser(std::vector<Token> tokens, QString& error)
        : m_tokens(std::move(tokens))
        , m_error(error)
    {
    }

    std::shared_ptr<const Node> parseAll()
    {
        auto node = parseOr();
        if (node && peek().type != Token::Type::End)
            return fail(QStringLiteral("unexpected '%1'").arg(peek().text));
        return node;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    const Token& take() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }

    std::shared_ptr<const Node> fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return nullptr;
    }

    std::shared_ptr<const Node> combine(
        Node::Kind kind, std::shared_ptr<const Node> left, std::shared_ptr<const Node> right)
    {
        auto node = std::make_shared<Node>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::shared_ptr<const Node> parseOr()
    {
        auto left = parseAnd();
        while (left && isKeyword(peek(), "or")) {
            take();
            auto right = parseAnd();
            if (!right)
                return nullptr;
            left = combine(Node::Kind::Or, left, right);
        }
        return left;
    }

    std::shared_ptr<const Node> parseAnd()
    {
        auto left = parseUnary();
        while (left && isKeyword(peek(), "and")) {
            take();
            auto right = parseUnary();
            if (!right)
                return nullptr;
            left = combine(Node::Kind::And, left, right);
        }
        return left;
    }

    std::shared_ptr<const Node> parseUnary()
    {
        if (isKeyword(peek(), "not")) {
            take();
            auto operand = parseUnary();
            return operand ? combine(Node::Kind::Not, operand, nullptr) : nullptr;
        }
        if (peek().type == Token::Type::Open) {
            take();
            auto inner = parseOr();
            if (!inner)
                return nullptr;
            if (take().type != Token::Type::Close)
                return fail(QStringLiteral("missing ')'"));
            return inner;
        }
        return parseTerm();
    }

    std::shared_ptr<const Node> parseTerm()
    {
        const Token first = take();
        if (first.type == Token::Type::String) {
            // '<id>' in parents
            if (!isKeyword(take(), "in"))
                return fail(QStringLiteral("expected 'in' after a string"));
            const Token collection = take();
            if (collection.type != Token::Type::Word || collection.text != QLatin1String("parents"))
                return fail(QStringLiteral("only 'in parents' is supported"));
            auto node = std::make_shared<Node>();
            node->kind = Node::Kind::InParents;
            node->text = first.text;
            return node;
        }
        if (first.type != Token::Type::Word)
            return fail(QStringLiteral("expected a query term"));

        const QString field = first.text;
        if (field == QLatin1String("appProperties") || field == QLatin1String("properties"))
            return parseHas(field);

        const Token op = take();
        QString operation;
        if (op.type == Token::Type::Operator)
            operation = op.text;
        else if (isKeyword(op, "contains"))
            operation = QStringLiteral("contains");
        else
            return fail(QStringLiteral("expected an operator after %1").arg(field));

        const Token operand = take();
        auto node = std::make_shared<Node>();
        node->kind = Node::Kind::Compare;
        node->field = field;
        node->op = operation;
        if (field == QLatin1String("name") || field == QLatin1String("mimeType")) {
            if (operand.type != Token::Type::String)
                return fail(field + QStringLiteral(" needs a quoted string"));
            if (operation != QLatin1String("=") && operation != QLatin1String("!=")
                && operation != QLatin1String("contains"))
                return fail(QStringLiteral("%1 does not support %2").arg(field, operation));
            node->text = operand.text;
        } else if (field == QLatin1String("trashed") || field == QLatin1String("starred")) {
            if (!isKeyword(operand, "true") && !isKeyword(operand, "false"))
                return fail(field + QStringLiteral(" needs true or false"));
            if (operation != QLatin1String("=") && operation != QLatin1String("!="))
                return fail(QStringLiteral("%1 does not support %2").arg(field, operation));
            node->isBoolean = true;
            node->boolean = isKeyword(operand, "true");
        } else if (field == QLatin1String("createdTime") || field == QLatin1String("modifiedTime")) {
            if (operand.type != Token::Type::String || parseRfc3339(operand.text) < 0)
                return fail(field + QStringLiteral(" needs an RFC 3339 time in quotes"));
            if (operation == QLatin1String("contains"))
                return fail(QStringLiteral("%1 does not support contains").arg(field));
            node->text = operand.text;
        } else {
            return fail(QStringLiteral("unsupported query term %1").arg(field));
        }
        return node;
    }

    std::shared_ptr<const Node> parseHas(const QString& field)
    {
        if (!isKeyword(take(), "has") || take().type != Token::Type::BraceOpen)
            return fail(field + QStringLiteral(" needs has { key='…' and value='…' }"));
        auto node = std::make_shared<Node>();
        node->kind = Node::Kind::Has;
        node->field = field;
        const auto pair = [&](const char* name, QString& into) {
            const Token word = take();
            const Token op = take();
            const Token value = take();
            if (!isKeyword(word, name) || op.text != QLatin1String("=") || value.type != Token::Type::String)
                return false;
            into = value.text;
            return true;
        };
        if (!pair("key", node->text) || !isKeyword(take(), "and") || !pair("value", node->value)
            || take().type != Token::Type::BraceClose)
            return fail(field + QStringLiteral(" needs has { key='…' and value='…' }"));
        return node;
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    QString& m_error;
};

bool containsWordPrefix(const QString& name, const QString& prefix)
{
    if (name.startsWith(prefix, Qt::CaseInsensitive))
        return true;
    for (const QString& word : name.split(u' ', Qt::SkipEmptyParts)) {
        if (word.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool compareTimes(qint64 left, const QString& op, qint64 right)
{
    if (op == QLatin1String("="))
        return left == right;
    if (op == QLatin1String("!="))
        return left != right;
    if (op == QLatin1String("<"))
        return left < right;
    if (op == QLatin1String("<="))
        return left <= right;
    if (op == QLatin1String(">"))
        return left > right;
    return left >= right;
}

bool evaluate(const Node& node, const Item& item, const DriveQuery::Context& context)
{
    switch (node.kind) {
    case Node::Kind::And:
        return evaluate(*node.left, item, context) && evaluate(*node.right, item, context);
    case Node::Kind::Or:
        return evaluate(*node.left, item, context) || evaluate(*node.right, item, context);
    case Node::Kind::Not:
        return !evaluate(*node.left, item, context);
    case Node::Kind::InParents:
        return item.parents.contains(context.resolveParent(node.text));
    case Node::Kind::Has: {
        const auto bag = item.propertyBags.find(node.field);
        return bag != item.propertyBags.end() && bag->contains(node.text) && bag->value(node.text) == node.value;
    }
    case Node::Kind::Compare:
        break;
    }

    const bool negate = node.op == QLatin1String("!=");
    if (node.field == QLatin1String("name")) {
        if (node.op == QLatin1String("contains"))
            return containsWordPrefix(item.name, node.text);
        return (item.name == node.text) != negate;
    }
    if (node.field == QLatin1String("mimeType")) {
        if (node.op == QLatin1String("contains"))
            return item.mimeType.contains(node.text, Qt::CaseInsensitive);
        return (item.mimeType == node.text) != negate;
    }
    if (node.field == QLatin1String("trashed"))
        return (context.effectivelyTrashed(item) == node.boolean) != negate;
    if (node.field == QLatin1String("starred"))
        return (false == node.boolean) != negate;
    const qint64 when = node.field == QLatin1String("createdTime") ? item.createdMs : item.modifiedMs;
    return compareTimes(when, node.op, parseRfc3339(node.text));
}

} // namespace

std::optional<DriveQuery> DriveQuery::parse(const QString& text, QString& error)
{
    std::vector<Token> tokens;
    Lexer lexer(text);
    if (!lexer.tokenize(tokens, error))
        return std::nullopt;
    Parser parser(std::move(tokens), error);
    auto root = parser.parseAll();
    if (!root)
        return std::nullopt;
    DriveQuery query;
    query.m_root = std::move(root);
    return query;
}

bool DriveQuery::matches(const Item& item, const Context& context) const
{
    return evaluate(*m_root, item, context);
}

} // namespace tarnwick::fakecloud
