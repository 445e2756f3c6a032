#!/usr/bin/env python3
"""Reference evaluator for the arithmetic tool, written apart from the C++ one.

Usage: math_oracle.py COUNT SEED

Prints COUNT generated expressions, one JSON object a line: {"expression": text, "formatted":
text} for a value, {"expression": text, "error": text} for a failure. The grammar: sums of terms,
terms of power chains, power chains of factors, every binary operator left-associative ("^"
included), unary signs binding tighter than "^", no exponent notation, no implied multiplication.
Mathematical functions take their values from the C library, as the tool does; where Python's math
module raises instead of returning the C result, the C result is given here.
"""

import json
import math
import random
import sys
from decimal import Decimal

MAX_NESTING = 256
SINGLE = set("+-*/%^(),")
DIGITS = set("0123456789")
LETTERS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


class CalcError(Exception):
    pass


def c_pow(x, y):
    odd_integer = math.isfinite(y) and y == math.floor(y) and int(y) % 2 == 1
    try:
        return math.pow(x, y)
    except OverflowError:
        return -math.inf if (x < 0 and odd_integer) else math.inf
    except ValueError:
        if x == 0 and y < 0:
            return -math.inf if (math.copysign(1, x) < 0 and odd_integer) else math.inf
        return math.nan


def c_fmod(x, y):
    try:
        return math.fmod(x, y)
    except ValueError:
        return math.nan


def c_unary(function):
    def apply(x):
        try:
            return function(x)
        except ValueError:
            return math.nan
        except OverflowError:
            return math.inf
    return apply


def c_log(x):
    if x == 0:
        return -math.inf
    if x < 0:
        return math.nan
    return math.log(x)


def integral(function):
    def apply(x):
        if not math.isfinite(x):
            return x
        return math.copysign(float(function(x)), x) if function(x) == 0 else float(function(x))
    return apply


def c_round(x):
    if not math.isfinite(x):
        return x
    a = abs(x)
    whole = math.floor(a)
    rounded = whole + 1 if a - whole >= 0.5 else whole
    return math.copysign(float(rounded), x)


FUNCTIONS = {
    "abs": math.fabs,
    "sin": c_unary(math.sin),
    "cos": c_unary(math.cos),
    "tan": c_unary(math.tan),
    "log": c_log,
    "exp": c_unary(math.exp),
    "sqrt": math.sqrt,
    "ceil": integral(math.ceil),
    "floor": integral(math.floor),
    "round": c_round,
}


def tokenize(text):
    tokens = []
    i = 0
    while i < len(text):
        c = text[i]
        if c in SINGLE:
            tokens.append(c)
            i += 1
        elif c in DIGITS or c == ".":
            j = i
            while j < len(text) and (text[j] in DIGITS or text[j] == "."):
                j += 1
            tokens.append(text[i:j])
            i = j
        elif c in LETTERS:
            j = i
            while j < len(text) and (text[j] in LETTERS or text[j] in DIGITS or text[j] == "_"):
                j += 1
            tokens.append(text[i:j].lower())
            i = j
        elif c.isspace():
            i += 1
        else:
            raise CalcError("Unexpected character: '%s'" % c)
    return tokens


def to_number(token):
    if token in ("inf", "infinity"):
        return math.inf
    if token == "nan":
        return math.nan
    if token.count(".") > 1 or not any(c in DIGITS for c in token):
        return None
    if any(c not in DIGITS and c != "." for c in token):
        return None
    return float(token)


class Evaluator:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def at(self, c):
        return self.pos < len(self.tokens) and self.tokens[self.pos] == c

    def sum(self, depth):
        value = self.term(depth)
        while self.at("+") or self.at("-"):
            op = self.tokens[self.pos]
            self.pos += 1
            right = self.term(depth)
            value = value + right if op == "+" else value - right
        return value

    def term(self, depth):
        value = self.power(depth)
        while self.at("*") or self.at("/") or self.at("%"):
            op = self.tokens[self.pos]
            self.pos += 1
            right = self.power(depth)
            if op == "*":
                value = value * right
            elif op == "/":
                if right == 0:
                    raise CalcError("Division by zero")
                value = value / right
            else:
                if right == 0:
                    raise CalcError("Modulo by zero")
                value = c_fmod(value, right)
        return value

    def power(self, depth):
        value = self.factor(depth)
        while self.at("^"):
            self.pos += 1
            value = c_pow(value, self.factor(depth))
        return value

    def factor(self, depth):
        if depth > MAX_NESTING:
            raise CalcError("Expression is nested too deeply")
        while self.at("+"):
            self.pos += 1
        if self.pos >= len(self.tokens):
            raise CalcError("Unexpected end of expression")
        token = self.tokens[self.pos]
        if token == "(":
            self.pos += 1
            value = self.sum(depth + 1)
            if not self.at(")"):
                raise CalcError("Missing closing parenthesis ')'")
            self.pos += 1
            return value
        if token == "-":
            self.pos += 1
            return -self.factor(depth + 1)
        if token == "e":
            self.pos += 1
            return 2.718281828459045
        if token == "pi":
            self.pos += 1
            return 3.141592653589793
        if token in FUNCTIONS:
            self.pos += 1
            if not self.at("("):
                raise CalcError("Expected '(' after function '%s'" % token)
            self.pos += 1
            argument = self.sum(depth + 1)
            if not self.at(")"):
                raise CalcError("Missing closing parenthesis ')' for function '%s'" % token)
            self.pos += 1
            if token == "sqrt" and argument < 0:
                raise CalcError("Square root of negative number")
            return FUNCTIONS[token](argument)
        number = to_number(token)
        if number is None:
            raise CalcError("Invalid token '%s' in expression" % token)
        self.pos += 1
        return number


def calculate(text):
    trimmed = text.strip()
    if not trimmed:
        raise CalcError("Expression is empty")
    evaluator = Evaluator(tokenize(trimmed))
    value = evaluator.sum(0)
    if evaluator.pos < len(evaluator.tokens):
        raise CalcError("Unexpected token near '%s'" % evaluator.tokens[evaluator.pos])
    return value


def formatted(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    if abs(value) < 1e15 and value == math.floor(value):
        if value == 0:
            return "-0" if math.copysign(1, value) < 0 else "0"
        return str(int(value))
    text = format(Decimal(repr(value)), "f")
    # repr writes "4503599627370497.0"; a point stands only before a fractional part.
    return text.rstrip("0").rstrip(".") if "." in text else text


ATOMS = ["0", "1", "2", "3", "7", "10", "12", "100", "0.1", "0.2", "2.5", ".5", "5.", "3.25",
         "1024", "0.000001", "123456789012345678", "99999999999999.5", "pi", "PI", "e", "E",
         "inf", "nan", "0.3", "1000000000000001", "4503599627370497"]
OPERATORS = ["+", "-", "*", "/", "%", "^"]
JUNK = ["&", "1e5", "2pi", "max(1, 2)", "sqrt(16, 9)", "1.2.3", ".", "sqrt 4", ")", "(", ",",
        "$", "_x", "abc", "", "  ", "-", "2+", "e5", "x"]


def space():
    return random.choice(["", "", " ", "  ", "\t"])


def generate(depth):
    if depth > 4 or random.random() < 0.3:
        if random.random() < 0.5:
            return str(random.randint(0, 40))
        return random.choice(ATOMS)
    kind = random.random()
    if kind < 0.45:
        return generate(depth + 1) + space() + random.choice(OPERATORS) + space() + generate(depth + 1)
    if kind < 0.55:
        return "-" + generate(depth + 1)
    if kind < 0.6:
        return "+" + space() + generate(depth + 1)
    if kind < 0.8:
        return "(" + generate(depth + 1) + ")"
    name = random.choice(list(FUNCTIONS))
    if random.random() < 0.3:
        name = name.upper()
    return name + "(" + generate(depth + 1) + ")"


def expression():
    text = generate(0)
    if random.random() < 0.12:
        junk = random.choice(JUNK)
        where = random.randint(0, len(text))
        text = text[:where] + junk + text[where:]
    return space() + text + space()


def main():
    count = int(sys.argv[1])
    random.seed(int(sys.argv[2]))
    for _ in range(count):
        text = expression()
        try:
            line = {"expression": text, "formatted": formatted(calculate(text))}
        except CalcError as failure:
            line = {"expression": text, "error": str(failure)}
        print(json.dumps(line))


if __name__ == "__main__":
    main()
