# comment
module Demo
  class Thing < Base
    attr_reader :name
    def initialize(name = "x", **opts)
      @name = name
      @list = %w[a b c].map { |s| s.upcase }
    end
    def to_s = "#{@name}: #{@list.join(', ')}"
  end
end
