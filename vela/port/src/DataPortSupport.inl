// Template definitions of DataPortSupport.h.

#include <plinth/StringUtil.h>

namespace RTC
{
  namespace dataport
  {
    template <class Factory, class Append>
    std::vector<std::string> offerTypes(Logger& logger, plinth::Properties& own,
                                        const OfferTexts& texts, Append append)
    {
      RTC_TRACE(logger, "%s", texts.trace);
      const std::vector<std::string> available = Factory::instance().getIdentifiers();
      RTC_LOG(logger, texts.available_level, texts.available, plinth::flatten(available).c_str());
      std::vector<std::string> types =
        allowedTypes(logger, own, texts.key, available, texts.allowed);
      if (!types.empty())
        {
          RTC_LOG(logger, texts.supported_level, "%s", texts.supported);
          append("dataport.dataflow_type", texts.flow);
          append("dataport.interface_type", plinth::flatten(types).c_str());
        }
      return types;
    }

    template <class Factory, class Piece, class Bind>
    Piece* makePiece(Logger& logger, plinth::Properties& prop,
                     const std::vector<std::string>& offered, const PieceTexts& texts,
                     std::shared_ptr<OrbAccess> orb, Bind bind)
    {
      const std::string type = prop["interface_type"];
      if (!type.empty() && !plinth::includes(offered, type))
        {
          RTC_ERROR(logger, "%s", texts.none_found);
          RTC_DEBUG(logger, "interface_type:  %s", type.c_str());
          RTC_DEBUG(logger, "interface_types: %s", plinth::flatten(offered).c_str());
          return nullptr;
        }
      RTC_DEBUG(logger, "interface_type: %s", type.c_str());
      Piece* piece = Factory::instance().createObject(type);
      if (piece == nullptr)
        {
          RTC_ERROR(logger, "%s", texts.creation_failed);
          return nullptr;
        }
      RTC_TRACE(logger, "%s", texts.created);
      if (orb)
        {
          piece->setOrbAccess(std::move(orb));
        }
      piece->init(prop.getNode(texts.node));
      if (!bind(*piece))
        {
          RTC_ERROR(logger, "%s", texts.bind_failed);
          Factory::instance().deleteObject(piece);
          return nullptr;
        }
      return piece;
    }
  }
}
