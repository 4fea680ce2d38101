#pragma once

// A library of shader functions made from Metal source text. This stand-in compiles nothing: it
// knows the functions the text declares `vertex` or `fragment` (comments aside) by name.

#include <memory>
#include <string>
#include <vector>

enum MTLFunctionType : unsigned long {
    MTLFunctionTypeVertex = 1,
    MTLFunctionTypeFragment = 2,
};

class MTLFunction {
public:
    MTLFunction(std::string name, MTLFunctionType functionType) : _name(std::move(name)), _functionType(functionType) {}

    const std::string& name() const { return _name; }
    MTLFunctionType functionType() const { return _functionType; }

private:
    std::string _name;
    MTLFunctionType _functionType;
};

class MTLLibrary {
public:
    explicit MTLLibrary(const std::string& source);

    // The function of that name, or null when the source declares none.
    std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& functionName) const;
    std::vector<std::string> functionNames() const;

private:
    std::vector<MTLFunction> _functions;
};
