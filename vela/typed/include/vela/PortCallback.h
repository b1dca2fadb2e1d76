#ifndef VELA_PORTCALLBACK_H
#define VELA_PORTCALLBACK_H

/*!
 * Callbacks a component installs on its typed ports. The port holds them
 * by pointer and never deletes them; whoever installs one keeps it alive
 * while it is installed.
 */

//! Called once per write, with the value written, before any connector.
template <class DataType>
class OnWrite
{
public:
  virtual ~OnWrite() {}
  virtual void operator()(const DataType& value) = 0;
};

//! Called once per connector of a write: its result is what that connector
//! sends.
template <class DataType>
class OnWriteConvert
{
public:
  virtual ~OnWriteConvert() {}
  virtual DataType operator()(const DataType& value) = 0;
};

//! Called at the start of every read.
template <class DataType>
class OnRead
{
public:
  virtual ~OnRead() {}
  virtual void operator()() = 0;
};

//! Called after each successful read: its result becomes the bound value.
template <class DataType>
class OnReadConvert
{
public:
  virtual ~OnReadConvert() {}
  virtual DataType operator()(const DataType& value) = 0;
};

#endif
